// Memory services shared by the stub's steps: a snapshot of the memory map
// with room to grow, page allocations below a limit or at the lowest fit,
// page release by byte size, and the configuration-table lookup. Addresses
// handed back are 32-bit physical addresses.
#pragma once

#include "efi/uefi_types.h"

// The firmware's memory map behind a header of UINTN-sized fields (24 bytes
// on 32-bit ARM), published as a configuration table for the kernel when
// asked for. The block holds buffer_size bytes of descriptors.
struct memory_map_snapshot {
	efi_uintn memory_map_size;
	efi_uintn descriptor_size;
	uint32_t descriptor_version;
	efi_uintn map_key;
	efi_uintn buffer_size;
	uint32_t reserved;
	efi_memory_descriptor descriptors[];
};

#if defined(__arm__)
static_assert(sizeof(memory_map_snapshot) == 24, "snapshot header");
static_assert(__builtin_offsetof(memory_map_snapshot, buffer_size) == 16, "snapshot buffer size");
#endif

// Room for this many more descriptors than the size probe reported.
constexpr uint32_t snapshot_slack_descriptors = 32;

// Takes a snapshot of the memory map; with `install`, the snapshot lives in
// ACPI-reclaim pool and is published before the map is read into it.
efi_status fetch_memory_map(memory_map_snapshot **snapshot, bool install);

// Reads the current map again into a snapshot's own buffer: no new block,
// and a published snapshot stays published.
efi_status refetch_memory_map(memory_map_snapshot *snapshot);

// The number of 4 KiB pages that hold `size` bytes.
inline uint32_t pages_for(uint32_t size)
{
	return (uint32_t)(((uint64_t)size + efi_page_size - 1) / efi_page_size);
}

// Loader-data pages for `size` bytes lying wholly at or below `highest`.
efi_status alloc_pages_below(uint32_t size, uint32_t *address, uint32_t highest);

// Releases the pages that hold `size` bytes at `address`; size 0 does nothing.
void free_pages_sized(uint32_t size, uint32_t address);

// Loader-data pages for `size` bytes at the first `alignment` multiple at
// or above `minimum` that fits a conventional region of the map, in map
// order, wholly below 4 GiB.
efi_status alloc_pages_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t minimum);

// The table of the first configuration-table entry with this GUID, or null.
void *find_config_table(efi_guid guid);

// The descriptor at `index` of a map whose entries lie `descriptor_size` apart.
inline efi_memory_descriptor *descriptor_at(efi_memory_descriptor *first, efi_uintn descriptor_size, efi_uintn index)
{
	return (efi_memory_descriptor *)((uint8_t *)first + index * descriptor_size);
}
