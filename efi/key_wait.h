// Waiting for a key stroke on the firmware's console input, with a timeout.
#pragma once

#include "efi/uefi_types.h"

// 0 with the key read into *key; EFI_TIMEOUT when `microseconds` passed
// first; EFI_UNSUPPORTED without console input; otherwise the status of
// the firmware call that failed.
efi_status wait_for_key_or_timeout(uint32_t microseconds, efi_input_key *key);
