/*
 * Fetches the final memory map, gives the runtime regions virtual addresses, records the map in
 * the device tree and ends boot services. exit_boot_services_with_retry hands each fetched map to
 * its callback before it tries to exit; record_memory_map_in_fdt fits that role.
 * alloc_va_map_buffer has to run earlier, since an allocation after the fetch could change the map
 * and make its key stale. The tree must already hold the four properties at full size, because
 * their values are overwritten in place.
 */
#include "efi/exit_boot.h"

#include <libfdt.h>

#include "efi/c_routines.h"
#include "efi/options.h"
#include "efi/pci.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

constexpr uint64_t two_mib = 0x200000;
constexpr uint64_t sixty_four_kib = 0x10000;

uint64_t round_up(uint64_t value, uint64_t align)
{
	// Works only when align is a power of two: 0x20004000 with align 0x10000 gives 0x20010000.
	return (value + align - 1) & ~(align - 1);
}

bool set_be32_inplace(void *tree, int node, const char *name, uint32_t value)
{
	fdt32_t cell = cpu_to_fdt32(value);
	return fdt_setprop_inplace(tree, node, name, &cell, sizeof cell) == 0;
}

} // namespace

efi_status alloc_va_map_buffer(efi_memory_descriptor **buffer, efi_uintn *descriptor_size,
			       uint32_t *descriptor_version, uint32_t *room)
{
	efi_uintn size = 0, key;
	efi_boot_services *boot = system_table->boot_services;
	// A size of 0 makes the call fail on purpose and report the bytes needed and the descriptor
	// size. Firmware descriptors may be larger than the struct, so walks step by descriptor_size,
	// but smaller ones could not hold its fields.
	if (boot->get_memory_map(&size, nullptr, &key, descriptor_size, descriptor_version) != efi_buffer_too_small ||
	    *descriptor_size < sizeof(efi_memory_descriptor))
		return efi_load_error;
	*room = size;
	return boot->allocate_pool(efi_loader_data, size, (void **)buffer);
}

void build_va_map(efi_memory_descriptor *descriptors, efi_uintn map_size, efi_uintn descriptor_size,
		  efi_memory_descriptor *va_map, uint32_t room, uint32_t *count)
{
	*count = 0;
	uint64_t next = va_map_base;
	for (efi_uintn offset = 0; offset < map_size; offset += descriptor_size) {
		efi_memory_descriptor *d = (efi_memory_descriptor *)((uint8_t *)descriptors + offset);
		if (!(d->attribute & efi_memory_runtime))
			continue;
		d->virtual_start = d->physical_start;
		// Regions mapped 1:1 are neither copied nor counted, so the count stays 0 and
		// va_map_complete holds.
		if (skip_va_map)
			continue;
		// The offset within 64 KiB is kept: three pages at 0x9f001000 give low 0x1000 and span
		// 0x4000, so from 0x20000000 they land at 0x20001000 and next becomes 0x20004000.
		uint64_t low = d->physical_start & (sixty_four_kib - 1);
		uint64_t span = d->number_of_pages * efi_page_size + low;
		// A region that starts on a 2 MiB boundary and fills at least 2 MiB keeps that alignment:
		// next would move from 0x20004000 to 0x20200000.
		uint64_t align = (d->physical_start % two_mib == 0 && span >= two_mib) ? two_mib : sixty_four_kib;
		next = round_up(next, align);
		d->virtual_start = next + low;
		next += span;
		if ((uint64_t)(*count + 1) * descriptor_size <= room)
			memcpy((uint8_t *)va_map + *count * descriptor_size, d, descriptor_size);
		(*count)++;
	}
}

bool va_map_complete(const map_callback_context *context)
{
	return (uint64_t)context->va_map_count * context->snapshot->descriptor_size <= context->va_map_room;
}

efi_status record_memory_map_in_fdt(memory_map_snapshot *snapshot, map_callback_context *context)
{
	context->snapshot = snapshot;
	build_va_map(snapshot->descriptors, snapshot->memory_map_size, snapshot->descriptor_size, context->va_map,
		     context->va_map_room, &context->va_map_count);
	void *tree = context->dtb;
	int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen < 0)
		return efi_load_error;
	fdt32_t start[2] = {0, cpu_to_fdt32((uint32_t)(uintptr_t)snapshot->descriptors)};
	if (fdt_setprop_inplace(tree, chosen, "vetra,uefi-mmap-start", start, sizeof start) != 0 ||
	    !set_be32_inplace(tree, chosen, "vetra,uefi-mmap-size", snapshot->memory_map_size) ||
	    !set_be32_inplace(tree, chosen, "vetra,uefi-mmap-desc-size", snapshot->descriptor_size) ||
	    !set_be32_inplace(tree, chosen, "vetra,uefi-mmap-desc-ver", snapshot->descriptor_version))
		return efi_load_error;
	return efi_success;
}

efi_status exit_boot_services_with_retry(efi_handle image_handle, map_callback_context *context,
					 exit_callback callback)
{
	efi_boot_services *boot = system_table->boot_services;
	if (early_pci_dma_disabled)
		clear_bridge_bus_masters();

	memory_map_snapshot *snapshot;
	efi_status status = fetch_memory_map(&snapshot, true);
	if (status != efi_success)
		return status;
	status = callback(snapshot, context);
	if (status != efi_success) {
		// The table entry is withdrawn first, so that it never points at freed memory.
		boot->install_configuration_table(&memory_map_snapshot_guid, nullptr);
		boot->free_pool(snapshot);
		return status;
	}
	// efi_invalid_parameter means the key no longer matches the current map; every other result,
	// success included, is final.
	status = boot->exit_boot_services(image_handle, snapshot->map_key);
	if (status != efi_invalid_parameter)
		return status;

	// The key went stale (a notification changed the map): read the map
	// again into the same snapshot, which stays published.
	status = refetch_memory_map(snapshot);
	if (status != efi_success)
		return status;
	// The new map may differ in size and content, so addresses and tree values are worked out
	// afresh, with the count restarting at 0.
	status = callback(snapshot, context);
	if (status != efi_success)
		return status;
	return boot->exit_boot_services(image_handle, snapshot->map_key);
}
