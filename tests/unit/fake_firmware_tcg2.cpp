// TCG2: GetEventLog by format, HashLogExtendEvent checking the event's
// header as EDK2 does and recording what it was given, and the
// final-events table. One TCG2 protocol per fake firmware.
#include "fake_firmware_tcg2.h"

#include <cstring>

#include "efi/uefi_guids.h"
#include "fake_firmware_state.h"

namespace fake {

namespace {

// Counts the header alone, without the 4-byte Size in front of it, so the smallest event is 4 + 14
// = 18 bytes.
constexpr uint32_t event_header_size = 14;
constexpr uint16_t event_header_version = 1;
constexpr uint32_t highest_pcr = 23;
// Must differ from the two types below: the map merges neighbours of one type and attribute, and a
// merged guard would hide where the block ends.
constexpr uint32_t guard_type = efi_reserved_memory_type;
constexpr uint32_t log_type = efi_boot_services_data;
constexpr uint32_t final_events_type = efi_acpi_memory_nvs;

struct tcg2_record {
	efi_tcg2_protocol *protocol;
	tcg2_config config;
	// The formats are 1 and 2, so slot 0 is unused and stays 0.
	uint64_t start[3]; // by format
	std::vector<tcg2_measurement> measurements;
};

// The protocol of the fake firmware made last; an earlier one's is dead.
std::unique_ptr<tcg2_record> current;

// A matching pointer is not enough, because `current` outlives the firmware it was made for. The
// protocol must also still be installed on a handle of this firmware.
tcg2_record *record_of(firmware &fw, efi_tcg2_protocol *self)
{
	if (!current || current->protocol != self)
		return nullptr;
	for (const handle_record &h : fw.s->handles)
		for (const auto &[guid, interface] : h.protocols)
			if (interface == self && std::memcmp(&guid, &EFI_TCG2_PROTOCOL_GUID, sizeof guid) == 0)
				return current.get();
	return nullptr;
}

// Copies the bytes because the fields of an event need not be aligned: PCRIndex lies at offset 10.
uint32_t read32(const uint8_t *at)
{
	uint32_t value;
	std::memcpy(&value, at, sizeof value);
	return value;
}

// The bytes at the end of firmware pages of `type` of their own, with a
// poisoned guard page of another type right above them. An empty block
// still owns one zero byte, so that its start lies in its own region.
uint64_t place_at_region_end(firmware &fw, const bytes &content, size_t room, uint32_t type)
{
	// For 100 bytes and no room, size is 100, pages is 1 and offset is 3996, so the content ends
	// exactly where the guard page begins.
	uint64_t size = std::max<uint64_t>(content.size() + room, 1);
	uint64_t pages = (size + efi_page_size - 1) / efi_page_size;
	// One page more than the content needs: the last one becomes the guard, so it is sure to lie
	// right behind the block.
	bytes image((pages + 1) * efi_page_size, 0);
	uint64_t offset = pages * efi_page_size - size;
	std::copy(content.begin(), content.end(), image.begin() + offset);
	uint64_t at = (uint64_t)(uintptr_t)fw.place_pages(image.data(), image.size(), type);
	uint64_t guard = at + pages * efi_page_size;
	fw.add_region(guard_type, guard, 1);
	poison(guard, efi_page_size);
	return at + offset;
}

efi_status EFIAPI get_event_log(efi_tcg2_protocol *self, uint32_t format, efi_physical_address *location,
				efi_physical_address *last_entry, uint8_t *truncated)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("Tcg2.GetEventLog", {(uint64_t)(uintptr_t)self, format});
	if (c.injected)
		return c.status;
	tcg2_record *r = record_of(fw, self);
	if (!r) {
		fw.error("GetEventLog on a protocol that is no TCG2 of the fake");
		return c.done(efi_invalid_parameter);
	}
	// An unknown format gets the empty log and is refused below. The last arm makes the whole
	// expression a temporary copy, which the reference keeps alive.
	const std::optional<tcg2_log> &log =
		format == tcg2_event_log_format_tcg_1_2 ? r->config.tcg_1_2
		: format == tcg2_event_log_format_tcg_2 ? r->config.tcg_2
							: std::nullopt;
	if (!log || !location || !last_entry || !truncated)
		return c.done(efi_invalid_parameter);
	// Comes after the argument checks, so a bad argument wins over the status the test configured.
	if (log->status != efi_success)
		return c.done(log->status);
	// The format is 1 or 2 by now, as others have no log. The last entry is counted from the real
	// start even when start_is_zero hides it, and a negative offset works through wraparound: -8
	// gives start - 8.
	uint64_t start = r->start[format];
	*location = log->start_is_zero ? 0 : start;
	*last_entry = log->last_entry ? start + (uint64_t)*log->last_entry : 0;
	*truncated = 0;
	return c.done(efi_success);
}

efi_status EFIAPI hash_log_extend_event(efi_tcg2_protocol *self, uint64_t flags, efi_physical_address data,
					uint64_t length, const uint8_t *event)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("Tcg2.HashLogExtendEvent",
			  {(uint64_t)(uintptr_t)self, flags, data, length, (uint64_t)(uintptr_t)event});
	if (c.injected)
		return c.status;
	tcg2_record *r = record_of(fw, self);
	if (!r) {
		fw.error("HashLogExtendEvent on a protocol that is no TCG2 of the fake");
		return c.done(efi_invalid_parameter);
	}
	const uint64_t event_address = (uint64_t)(uintptr_t)event;
	// The first 18 bytes must lie in fake RAM before any field is read; whether the whole event
	// does is known only once its Size has been read.
	if (!event || !backed(*fw.s, event_address, event_address + event_header_size + 4) ||
	    !backed(*fw.s, data, data + length)) {
		fw.error("HashLogExtendEvent on bytes outside fake RAM");
		return c.done(efi_invalid_parameter);
	}
	uint32_t size = read32(event);
	uint16_t version;
	std::memcpy(&version, event + 8, sizeof version);
	// These refusals record no error, unlike those above. A Size of 17 is one byte too small,
	// while 22 means the 18 fixed bytes and 4 bytes of event data.
	if (read32(event + 4) != event_header_size || version != event_header_version ||
	    read32(event + 10) > highest_pcr || size < 4 + event_header_size ||
	    !backed(*fw.s, event_address, event_address + size))
		return c.done(efi_invalid_parameter);
	// Both the hashed data and the event are copied, so a test can compare them after the caller
	// has freed or reused its buffers.
	const uint8_t *bytes_hashed = (const uint8_t *)(uintptr_t)data;
	r->measurements.push_back({flags, data, length, bytes(bytes_hashed, bytes_hashed + length),
				   bytes(event, event + size)});
	return c.done(efi_success);
}

} // namespace

efi_handle offer_tcg2(firmware &fw, const tcg2_config &config)
{
	auto protocol = fw.place_record<efi_tcg2_protocol>();
	protocol->get_event_log = get_event_log;
	protocol->hash_log_extend_event = hash_log_extend_event;
	// Replaces the record of an earlier call, whose protocol is refused from here on. It must
	// exist before the logs are placed, since their addresses are stored in it.
	current.reset(new tcg2_record{protocol, config, {}, {}});
	if (config.tcg_1_2)
		current->start[tcg2_event_log_format_tcg_1_2] =
			place_at_region_end(fw, config.tcg_1_2->records, config.tcg_1_2->room, log_type);
	if (config.tcg_2)
		current->start[tcg2_event_log_format_tcg_2] =
			place_at_region_end(fw, config.tcg_2->records, config.tcg_2->room, log_type);
	if (config.final_events)
		fw.install_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
				 (void *)(uintptr_t)place_at_region_end(fw, *config.final_events, 0, final_events_type));
	efi_handle handle = fw.add_handle("tcg2");
	fw.install(handle, EFI_TCG2_PROTOCOL_GUID, protocol);
	return handle;
}

uint64_t tcg2_log_start(firmware &fw, uint32_t format)
{
	// The bound keeps the index inside the three slots. Slot 0 and a format without a log both
	// hold 0.
	if (!current || format > tcg2_event_log_format_tcg_2 || !record_of(fw, current->protocol))
		return 0;
	return current->start[format];
}

std::vector<tcg2_measurement> tcg2_measurements(firmware &fw)
{
	if (!current || !record_of(fw, current->protocol))
		return {};
	return current->measurements;
}

} // namespace fake
