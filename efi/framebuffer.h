// The description of the firmware's graphics frame buffer, published for
// the kernel as a configuration table.
#pragma once

#include "efi/uefi_types.h"

struct framebuffer_info;

// A zeroed record already published, or null.
framebuffer_info *alloc_framebuffer_info();

// Chooses an adapter and a mode and fills the record; 0 when it describes
// a usable frame buffer. `handles_size` is the byte size of the handle list
// that LocateHandle's size probe reported.
efi_status configure_framebuffer(framebuffer_info *record, const efi_guid *protocol, efi_uintn handles_size);

// Withdraws and frees the record; null does nothing.
void free_framebuffer_info(framebuffer_info *record);
