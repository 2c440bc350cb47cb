// Leaving boot services: the final memory map, the virtual addresses of the
// runtime regions and the /chosen memory-map values, all settled between
// the last map fetch and ExitBootServices, with one retry on a stale key.
#pragma once

#include "efi/memory_services.h"
#include "efi/uefi_types.h"

constexpr uint64_t va_map_base = 0x20000000;

struct map_callback_context {
	memory_map_snapshot *snapshot;
	efi_memory_descriptor *va_map;
	uint32_t va_map_count;
	void *dtb;
	// Bytes of the va_map buffer. A final map with more runtime regions
	// than fit still counts them all in va_map_count but copies no more.
	uint32_t va_map_room;
};

using exit_callback = efi_status (*)(memory_map_snapshot *snapshot, map_callback_context *context);

// A pool block for the runtime descriptors, as large as the whole map is now.
efi_status alloc_va_map_buffer(efi_memory_descriptor **buffer, efi_uintn *descriptor_size,
			       uint32_t *descriptor_version, uint32_t *room);

// Gives each runtime descriptor its virtual address (1:1 while skip_va_map
// is set, else packed upward from va_map_base) and copies it into va_map.
void build_va_map(efi_memory_descriptor *descriptors, efi_uintn map_size, efi_uintn descriptor_size,
		  efi_memory_descriptor *va_map, uint32_t room, uint32_t *count);

// Whether every runtime descriptor the last build_va_map counted was copied.
bool va_map_complete(const map_callback_context *context);

// The exit callback: the va_map and the four memory-map values of /chosen.
efi_status record_memory_map_in_fdt(memory_map_snapshot *snapshot, map_callback_context *context);

efi_status exit_boot_services_with_retry(efi_handle image_handle, map_callback_context *context,
					 exit_callback callback);
