// Whether the firmware enforces Secure Boot.
#pragma once

enum secure_boot_state {
	secure_boot_undetermined = 1,
	secure_boot_off = 2,
	secure_boot_on = 3,
};

secure_boot_state query_secure_boot_state();
