// Measurements into the TPM through the firmware's TCG2 protocol, and the
// firmware's event log handed to the kernel.
#pragma once

#include "efi/uefi_types.h"

// One row of the tagged-event table: where a measurement goes and how the
// log names it. The description's NUL is part of the logged data.
struct tagged_event_row {
	uint32_t pcr_index;
	uint32_t event_tag;
	uint32_t description_size;
	char description[52];
};
static_assert(sizeof(tagged_event_row) == 64, "tagged-event row");

// Rows of the tagged-event table.
constexpr uint32_t initrd_measurement = 0;
constexpr uint32_t load_options_measurement = 1;
extern const tagged_event_row tagged_event_table[2];

// Extends the row's PCR with the digest of `size` bytes at `data`, logged
// as a tagged event. EFI_UNSUPPORTED when the firmware has no TPM.
efi_status tpm_measure_with_tag(const void *data, uint32_t size, uint32_t index);

// The copy of the firmware's event log published for the kernel: the log's
// bytes, its format, and how many bytes of records the final-events table
// already held when the copy was made. Three zero bytes follow the log.
struct __attribute__((packed)) tpm_event_log_record {
	uint32_t log_size;
	uint32_t final_events_size;
	uint8_t log_format;
	uint8_t log_data[];
};
static_assert(sizeof(tpm_event_log_record) == 9, "event-log record header");

// A record is this many bytes larger than its log: the header and three
// zero bytes behind the log.
constexpr uint32_t tpm_event_log_record_overhead = 12;

// Publishes a copy of the firmware's event log for the kernel.
void save_tpm_event_log();
