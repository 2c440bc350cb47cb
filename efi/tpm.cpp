// The TPM through the firmware's TCG2 protocol: measurements logged as
// tagged events, and the event log copied for the kernel.
//
// The log and the final-events table are the firmware's data, and the sizes
// they hold are trusted no further than the memory that holds them: every
// read stays inside the memory-map region where the log (or the table)
// starts. A record that would reach past it cannot be sized, so a damaged
// log shortens the copy and never makes it read outside firmware memory.
#include "efi/tpm.h"

#include "efi/c_routines.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

const tagged_event_row tagged_event_table[2] = {
	{9, 0x8f3b22ec, sizeof "Vetra initrd", "Vetra initrd"},
	{9, 0x8f3b22ed, sizeof "LOADED_IMAGE::LoadOptions", "LOADED_IMAGE::LoadOptions"},
};

namespace {

constexpr uint32_t ev_no_action = 3;
constexpr uint32_t ev_event_tag = 6;

// The event handed to HashLogExtendEvent: Size, HeaderSize, HeaderVersion,
// PCRIndex, EventType, then the tagged event's id, data size and data.
constexpr uint32_t event_header_size = 14;
constexpr uint16_t event_header_version = 1;
constexpr uint32_t tagged_event_data_offset = 26;

// A format-1 record: PCRIndex, EventType, a SHA-1 digest, EventSize at 28,
// the event data from 32. The crypto-agile log opens with one such record,
// the Spec ID event, whose event data give each algorithm's digest size.
constexpr uint32_t pcr_event_header = 32;
constexpr uint32_t pcr_event_size_offset = 28;
constexpr uint32_t sha1_digest_size = 20;
constexpr char spec_id_signature[16] = "Spec ID Event03";
constexpr uint32_t spec_id_signature_offset = 32;
constexpr uint32_t spec_id_algorithm_count_offset = 56;
constexpr uint32_t spec_id_algorithms_offset = 60;
constexpr uint32_t spec_id_algorithm_entry = 4;
// A crypto-agile record: PCRIndex, EventType, the digest count, then the
// digests, each behind its 2-byte algorithm id, then EventSize.
constexpr uint32_t pcr_event2_digests_offset = 12;
constexpr uint32_t algorithm_id_size = 2;

// The final-events table: Version and NumberOfEvents (u64 each), then the
// records.
constexpr uint32_t final_events_header = 16;
constexpr uint32_t final_events_count_offset = 8;

constexpr uint64_t four_gib = 0x100000000ull;
// A region of this many pages reaches past 4 GiB from anywhere.
constexpr uint64_t pages_past_4gib = four_gib / efi_page_size;

void put16(uint8_t *at, uint16_t value)
{
	memcpy(at, &value, sizeof value);
}

void put32(uint8_t *at, uint32_t value)
{
	memcpy(at, &value, sizeof value);
}

uint16_t read16(uint64_t address)
{
	uint16_t value;
	memcpy(&value, (const void *)(uintptr_t)address, sizeof value);
	return value;
}

uint32_t read32(uint64_t address)
{
	uint32_t value;
	memcpy(&value, (const void *)(uintptr_t)address, sizeof value);
	return value;
}

efi_tcg2_protocol *find_tcg2()
{
	efi_tcg2_protocol *tcg2 = nullptr;
	if (boot_services()->locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, (void **)&tcg2) != efi_success)
		return nullptr;
	return tcg2;
}

// Firmware memory that may be read: from `start` to the end of the map
// region that holds it.
struct extent {
	uint64_t start;
	uint64_t end;
};

// An address that no region of the map holds has nothing readable behind it.
extent readable_from(const memory_map_snapshot *map, uint32_t address)
{
	extent e = {address, address};
	if (!map)
		return e;
	efi_uintn count = map->memory_map_size / map->descriptor_size;
	for (efi_uintn i = 0; i < count; i++) {
		const efi_memory_descriptor *d =
			descriptor_at((efi_memory_descriptor *)map->descriptors, map->descriptor_size, i);
		if (address < d->physical_start || d->physical_start >= four_gib)
			continue;
		uint64_t end = d->number_of_pages >= pages_past_4gib
				       ? four_gib
				       : d->physical_start + d->number_of_pages * efi_page_size;
		if (address < end) {
			e.end = end < four_gib ? end : four_gib;
			return e;
		}
	}
	return e;
}

bool fits(uint64_t at, uint64_t length, const extent &within)
{
	return at >= within.start && at <= within.end && length <= within.end - at;
}

// Whether the log opens with a Spec ID event that lists its algorithms.
bool spec_id_event_valid(const extent &log)
{
	uint64_t h = log.start;
	if (!fits(h, spec_id_algorithms_offset, log) || read32(h) != 0 || read32(h + 4) != ev_no_action)
		return false;
	for (uint32_t i = 0; i < sha1_digest_size; i++)
		if (((const uint8_t *)(uintptr_t)h)[8 + i])
			return false;
	if (memcmp((const void *)(uintptr_t)(h + spec_id_signature_offset), spec_id_signature,
		   sizeof spec_id_signature) != 0)
		return false;
	uint32_t algorithms = read32(h + spec_id_algorithm_count_offset);
	return algorithms != 0 &&
	       fits(h + spec_id_algorithms_offset, (uint64_t)algorithms * spec_id_algorithm_entry, log);
}

// The digest size the Spec ID event gives for the first entry with this
// algorithm id, or -1 when it lists none.
int32_t digest_size(const extent &log, uint16_t algorithm)
{
	uint32_t algorithms = read32(log.start + spec_id_algorithm_count_offset);
	uint64_t entry = log.start + spec_id_algorithms_offset;
	for (uint32_t i = 0; i < algorithms; i++, entry += spec_id_algorithm_entry)
		if (read16(entry) == algorithm)
			return read16(entry + algorithm_id_size);
	return -1;
}

// The size of the crypto-agile record at `record`, its digests sized by the
// Spec ID event at the start of `log`; 0 when it cannot be sized or does not
// lie wholly within `within`.
uint32_t pcr_event2_size(uint64_t record, const extent &within, const extent &log)
{
	if (!spec_id_event_valid(log) || !fits(record, pcr_event2_digests_offset, within))
		return 0;
	uint32_t count = read32(record + 8);
	if (count != read32(log.start + spec_id_algorithm_count_offset))
		return 0;
	uint64_t at = record + pcr_event2_digests_offset;
	for (uint32_t i = 0; i < count; i++) {
		if (!fits(at, algorithm_id_size, within))
			return 0;
		int32_t size = digest_size(log, read16(at));
		if (size < 0)
			return 0;
		at += algorithm_id_size + (uint32_t)size;
	}
	if (!fits(at, sizeof(uint32_t), within))
		return 0;
	uint32_t event_size = read32(at);
	uint64_t size = at + sizeof(uint32_t) - record + event_size;
	if (!fits(record, size, within) || (read32(record + 4) == 0 && event_size == 0))
		return 0;
	return (uint32_t)size;
}

// The size of the format-1 record at `record`; 0 when it does not lie
// wholly within `within`.
uint32_t pcr_event_size(uint64_t record, const extent &within)
{
	if (!fits(record, pcr_event_header, within))
		return 0;
	uint64_t size = pcr_event_header + (uint64_t)read32(record + pcr_event_size_offset);
	return fits(record, size, within) ? (uint32_t)size : 0;
}

// The log's bytes up to and including its last record; a last record that
// cannot be sized is left out, and a last entry outside the log's memory
// leaves nothing to copy.
uint32_t log_size_of(uint32_t format, const extent &log, uint32_t last_entry)
{
	if (last_entry == 0 || last_entry < log.start || last_entry >= log.end)
		return 0;
	uint32_t last_size = format == efi_tcg2_event_log_format_tcg_1_2 ? pcr_event_size(last_entry, log)
									 : pcr_event2_size(last_entry, log, log);
	return (uint32_t)(last_entry - log.start) + last_size;
}

// The bytes of the final-events table's records up to the first one that
// cannot be sized.
uint32_t final_events_size_of(const extent &log, const memory_map_snapshot *map)
{
	void *table = find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
	if (!table)
		return 0;
	extent within = readable_from(map, (uint32_t)(uintptr_t)table);
	if (!fits(within.start, final_events_header, within))
		return 0;
	int32_t count = (int32_t)read32(within.start + final_events_count_offset);
	uint64_t at = within.start + final_events_header;
	uint32_t total = 0;
	for (int32_t i = 0; i < count; i++) {
		uint32_t size = pcr_event2_size(at, within, log);
		if (size == 0)
			break;
		total += size;
		at += size;
	}
	return total;
}

} // namespace

efi_status tpm_measure_with_tag(const void *data, uint32_t size, uint32_t index)
{
	efi_tcg2_protocol *tcg2 = nullptr;
	boot_services()->locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, (void **)&tcg2);
	if (!tcg2)
		return efi_unsupported;

	const tagged_event_row &row = tagged_event_table[index];
	uint32_t event_size = tagged_event_data_offset + row.description_size;
	uint8_t *event;
	efi_status status = boot_services()->allocate_pool(efi_loader_data, event_size, (void **)&event);
	if (status == efi_success) {
		put32(event, event_size);
		put32(event + 4, event_header_size);
		put16(event + 8, event_header_version);
		put32(event + 10, row.pcr_index);
		put32(event + 14, ev_event_tag);
		put32(event + 18, row.event_tag);
		put32(event + 22, row.description_size);
		memcpy(event + tagged_event_data_offset, row.description, row.description_size);
		status = tcg2->hash_log_extend_event(tcg2, 0, (uintptr_t)data, size, event);
		boot_services()->free_pool(event);
	}
	if (status != efi_success)
		stub_log(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", (int)index, status);
	return status;
}

void save_tpm_event_log()
{
	efi_tcg2_protocol *tcg2 = find_tcg2();
	if (!tcg2)
		return;
	efi_physical_address location = 0, last_entry = 0;
	uint8_t truncated;
	uint32_t format = efi_tcg2_event_log_format_tcg_2;
	efi_status status = tcg2->get_event_log(tcg2, format, &location, &last_entry, &truncated);
	if (status != efi_success || location == 0) {
		format = efi_tcg2_event_log_format_tcg_1_2;
		status = tcg2->get_event_log(tcg2, format, &location, &last_entry, &truncated);
		if (status != efi_success || location == 0)
			return;
	}

	// Without the map no region is known, and nothing of the log is read.
	memory_map_snapshot *map;
	if (fetch_memory_map(&map, false) != efi_success)
		map = nullptr;
	uint32_t start = (uint32_t)location;
	extent log = readable_from(map, start);
	uint32_t log_size = log_size_of(format, log, (uint32_t)last_entry);
	uint32_t final_events_size =
		format == efi_tcg2_event_log_format_tcg_2 ? final_events_size_of(log, map) : 0;
	if (map)
		boot_services()->free_pool(map);

	uint32_t record_size = log_size + tpm_event_log_record_overhead;
	tpm_event_log_record *record;
	if (boot_services()->allocate_pool(efi_acpi_reclaim_memory, record_size, (void **)&record) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
		return;
	}
	memset(record, 0, record_size);
	record->log_size = log_size;
	record->final_events_size = final_events_size;
	record->log_format = (uint8_t)format;
	memcpy(record->log_data, (const void *)(uintptr_t)start, log_size);
	if (boot_services()->install_configuration_table(&tpm_event_log_record_guid, record) != efi_success)
		boot_services()->free_pool(record);
}
