// Whether the firmware enforces Secure Boot, from its variables.
#pragma once

#include <stdint.h>

enum secure_boot_state : uint32_t {
	secure_boot_undetermined = 1,
	secure_boot_off = 2,
	secure_boot_on = 3,
};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT". A firmware in setup
// mode, or a shim that left a volatile "MokSBStateRT" of 1, does not
// enforce Secure Boot. undetermined when "SecureBoot" is unreadable for a
// reason other than its absence.
secure_boot_state query_secure_boot_state();
