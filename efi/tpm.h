// Measurements into the TPM through the firmware's TCG2 protocol, and the
// firmware's event log handed to the kernel.
#pragma once

#include "efi/uefi_types.h"

// Rows of the tagged-event table.
constexpr uint32_t initrd_measurement = 0;
constexpr uint32_t load_options_measurement = 1;

// Extends the row's PCR with the digest of `size` bytes at `data`, logged
// as a tagged event. EFI_UNSUPPORTED when the firmware has no TPM.
efi_status tpm_measure_with_tag(const void *data, uint32_t size, uint32_t index);

// Publishes a copy of the firmware's event log for the kernel.
void save_tpm_event_log();
