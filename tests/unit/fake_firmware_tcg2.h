// The fake firmware's TCG2 protocol: GetEventLog for the formats the test
// gives logs of, HashLogExtendEvent recording each event and the bytes it
// was asked to hash, and the final-events table.
//
// A log and the final-events table each lie in firmware pages of their own
// whose last byte is their own last byte (unless `room` asks for more),
// below a poisoned guard page of another memory type: the memory map ends
// the region right behind them, and under AddressSanitizer a read past them
// is caught.
#pragma once

#include <optional>

#include "fake_firmware.h"

namespace fake {

constexpr uint32_t tcg2_event_log_format_tcg_1_2 = 1;
constexpr uint32_t tcg2_event_log_format_tcg_2 = 2;

// What GetEventLog answers for one format.
struct tcg2_log {
	bytes records;
	// Offset of the last record from the log's start (it may lie anywhere,
	// as a faulty firmware's); none: the last-entry address is 0.
	std::optional<int64_t> last_entry = 0;
	efi_status status = efi_success;
	bool start_is_zero = false;
	// Zero bytes behind the records in the log's region, as in a log area
	// larger than the log.
	size_t room = 0;
};

struct tcg2_config {
	// A format without a log answers EFI_INVALID_PARAMETER.
	std::optional<tcg2_log> tcg_1_2;
	std::optional<tcg2_log> tcg_2;
	// Installed as the final-events table when given.
	std::optional<bytes> final_events;
};

// One HashLogExtendEvent call that the fake accepted.
struct tcg2_measurement {
	uint64_t flags;
	uint64_t data_address;
	uint64_t data_length;
	bytes data;  // the bytes at data_address
	bytes event; // the whole EFI_TCG2_EVENT, its Size bytes
};

// Installs the TCG2 protocol on a handle of its own.
efi_handle offer_tcg2(firmware &fw, const tcg2_config &config);

// Where the log of a format starts (0 when that format has none).
uint64_t tcg2_log_start(firmware &fw, uint32_t format);

// The measurements the TCG2 protocol of this firmware took, in order.
std::vector<tcg2_measurement> tcg2_measurements(firmware &fw);

} // namespace fake
