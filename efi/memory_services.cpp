/*
 * Wraps the firmware's memory calls behind 32-bit addresses and byte sizes. A snapshot is probed
 * for size, allocated with slack and filled; refetches reuse that buffer, so its recorded capacity
 * must stay intact. The lowest-fit search walks a private snapshot and claims the first suitable
 * region the firmware grants. Allocation and release round sizes to pages the same way, so callers
 * must free with the size they allocated.
 */
#include "efi/memory_services.h"

#include "efi/c_routines.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

constexpr uint32_t page_shift = 12;
constexpr uint64_t four_gib = 0x100000000ull;
// A region of at least this many pages holds anything below 4 GiB; larger
// counts would overflow the byte size.
constexpr uint64_t max_countable_pages = 1ull << (64 - page_shift);

// The map into the snapshot's own fields, from its whole buffer. A map
// whose descriptors would overlap or pass the buffer cannot be walked.
efi_status read_map_into(memory_map_snapshot *snapshot)
{
	// The call overwrites this field with the size used, so the full capacity is restored before
	// each read.
	snapshot->memory_map_size = snapshot->buffer_size;
	efi_status status = boot_services()->get_memory_map(&snapshot->memory_map_size, snapshot->descriptors,
						   &snapshot->map_key, &snapshot->descriptor_size,
						   &snapshot->descriptor_version);
	if (status == efi_success && (snapshot->descriptor_size < sizeof(efi_memory_descriptor) ||
				      snapshot->memory_map_size > snapshot->buffer_size))
		return efi_load_error;
	return status;
}

} // namespace

efi_status fetch_memory_map(memory_map_snapshot **out, bool install)
{
	uint32_t pool_type = install ? efi_acpi_reclaim_memory : efi_loader_data;
	efi_uintn size = 0, key, descriptor_size = 0;
	uint32_t version;
	if (boot_services()->get_memory_map(&size, nullptr, &key, &descriptor_size, &version) != efi_buffer_too_small)
		return efi_load_error;

	// Allocating the block can itself add entries to the map. With 48-byte descriptors the slack
	// is 32 * 48 = 1536 bytes.
	efi_uintn space = size + snapshot_slack_descriptors * descriptor_size;
	memory_map_snapshot *snapshot;
	efi_status status = boot_services()->allocate_pool(pool_type, sizeof *snapshot + space, (void **)&snapshot);
	if (status != efi_success)
		return status;
	// Publishing may change the memory map, so it comes before the read; the map key could
	// otherwise be stale.
	if (install) {
		status = boot_services()->install_configuration_table(&memory_map_snapshot_guid, snapshot);
		if (status != efi_success) {
			boot_services()->free_pool(snapshot);
			return status;
		}
	}
	snapshot->buffer_size = space;
	status = read_map_into(snapshot);
	// The table entry is withdrawn before the block is freed, so that it does not point at
	// released pool.
	if (status != efi_success) {
		if (install)
			boot_services()->install_configuration_table(&memory_map_snapshot_guid, nullptr);
		boot_services()->free_pool(snapshot);
		return status;
	}
	*out = snapshot;
	return efi_success;
}

efi_status refetch_memory_map(memory_map_snapshot *snapshot)
{
	return read_map_into(snapshot);
}

efi_status alloc_pages_below(uint32_t size, uint32_t *address, uint32_t highest)
{
	// The last whole page at or below the limit; 0xffffffff stays itself.
	uint32_t limit = ((highest + 1) & ~(efi_page_size - 1)) - 1;
	// In: the highest address allowed; out: the block's start. A `highest` of 0x12345 gives
	// 0x11fff here.
	efi_physical_address found = limit;
	efi_status status = boot_services()->allocate_pages(efi_allocate_max_address, efi_loader_data, pages_for(size), &found);
	if (status == efi_success)
		*address = (uint32_t)found;
	return status;
}

void free_pages_sized(uint32_t size, uint32_t address)
{
	if (size == 0)
		return;
	boot_services()->free_pages(address, pages_for(size));
}

efi_status alloc_pages_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t minimum)
{
	memory_map_snapshot *map;
	efi_status status = fetch_memory_map(&map, false);
	if (status != efi_success)
		return status;

	uint32_t pages = pages_for(size);
	uint64_t bytes = (uint64_t)pages << page_shift;
	uint64_t align = alignment < efi_page_size ? efi_page_size : alignment;
	efi_uintn count = map->memory_map_size / map->descriptor_size;
	status = efi_not_found;
	for (efi_uintn i = 0; i < count; i++) {
		efi_memory_descriptor *d = descriptor_at(map->descriptors, map->descriptor_size, i);
		if (d->type != efi_conventional_memory || (d->attribute & efi_memory_hot_pluggable) ||
		    d->number_of_pages < pages)
			continue;
		uint64_t lowest = d->physical_start > minimum ? d->physical_start : minimum;
		// Rounds up to the alignment, which must be a power of two: 0x1234 with 0x1000 gives
		// (0x1233 | 0xfff) + 1 = 0x2000. A lowest of 0 wraps down and back to 0.
		uint64_t start = ((lowest - 1) | (align - 1)) + 1;
		// The address handed back is 32-bit: the block must end at or
		// below 4 GiB.
		if (start < lowest || start >= four_gib || start + bytes > four_gib)
			continue;
		// Includes the gap before the aligned start: 2 pages at 0x4000 in a region from 0x1000
		// need 0x3000 + 0x2000 = 0x5000 bytes.
		uint64_t needed = start - d->physical_start + bytes;
		if (d->number_of_pages < max_countable_pages && needed > d->number_of_pages << page_shift)
			continue;
		efi_physical_address found = start;
		// A refusal is not final: the walk goes on, and the status stays efi_not_found unless a
		// later region is granted.
		if (boot_services()->allocate_pages(efi_allocate_address, efi_loader_data, pages, &found) == efi_success) {
			*address = (uint32_t)start;
			status = efi_success;
			break;
		}
	}
	boot_services()->free_pool(map);
	return status;
}

void *find_config_table(efi_guid guid)
{
	efi_configuration_table *tables = system_table->configuration_table;
	for (efi_uintn i = 0; i < system_table->number_of_table_entries; i++)
		if (memcmp(&tables[i].vendor_guid, &guid, sizeof guid) == 0)
			return tables[i].vendor_table;
	return nullptr;
}
