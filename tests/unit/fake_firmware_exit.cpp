// Leaving boot services and the runtime virtual map: ExitBootServices
// refuses a stale map key as firmware does; after it succeeds every
// boot-time call is a test error. SetVirtualAddressMap is accepted once,
// after the exit, and its map is kept for the test.
#include "fake_firmware_state.h"

#include <cstring>

namespace fake {

namespace {

efi_status EFIAPI exit_boot_services(efi_handle image_handle, efi_uintn map_key)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("ExitBootServices", {(uint64_t)(uintptr_t)image_handle, map_key});
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (image_handle != s.image_handle)
		return c.done(efi_invalid_parameter);
	if (map_key != s.map_key)
		return c.done(efi_invalid_parameter);
	s.exited = true;
	return c.done(efi_success);
}

efi_status EFIAPI set_virtual_address_map(efi_uintn map_size, efi_uintn descriptor_size, uint32_t descriptor_version,
					  efi_memory_descriptor *map)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("SetVirtualAddressMap", {map_size, descriptor_size, descriptor_version, (uint64_t)(uintptr_t)map},
			  "", true);
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!s.exited) {
		fw.error("SetVirtualAddressMap before ExitBootServices");
		return c.done(efi_unsupported);
	}
	if (s.vmap)
		return c.done(efi_unsupported);
	if (descriptor_version != 1 || descriptor_size < sizeof(efi_memory_descriptor) || !map ||
	    map_size % descriptor_size)
		return c.done(efi_invalid_parameter);
	const uint8_t *first = (const uint8_t *)map;
	s.vmap = virtual_map{map_size, descriptor_size, descriptor_version, bytes(first, first + map_size)};
	// The runtime regions now report their virtual addresses.
	for (efi_uintn at = 0; at < map_size; at += descriptor_size) {
		efi_memory_descriptor d;
		std::memcpy(&d, first + at, sizeof d);
		for (range &r : s.ranges)
			if ((d.attribute & efi_memory_runtime) && r.start >= d.physical_start &&
			    r.end <= d.physical_start + d.number_of_pages * efi_page_size)
				r.virtual_start = d.virtual_start + (r.start - d.physical_start);
	}
	return c.done(efi_success);
}

} // namespace

void fill_exit_services(efi_boot_services *boot, efi_runtime_services *runtime)
{
	boot->exit_boot_services = exit_boot_services;
	runtime->set_virtual_address_map = set_virtual_address_map;
}

bool firmware::exited() const
{
	return s->exited;
}

std::optional<virtual_map> firmware::virtual_map_given() const
{
	return s->vmap;
}

} // namespace fake
