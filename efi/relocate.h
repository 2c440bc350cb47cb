// Moving an image into pages of its own, and the firmware's memory
// protection for an image's code and data.
#pragma once

#include "efi/uefi_types.h"

// Copies image_size bytes from *image_addr into alloc_size bytes of fresh
// loader-data pages, at preferred_addr when the firmware grants it, else at
// the first alignment multiple at or above min_addr that fits. On success
// *image_addr is the new address; the old image stays as it was.
efi_status relocate_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size, uint32_t preferred_addr,
			  uint32_t alignment, uint32_t min_addr);

// Makes the first code_size bytes of the image read-only and executable and
// the rest non-executable, through the Memory Attribute protocol when the
// firmware has one. code_size must not exceed image_size.
void protect_image_regions(uint32_t image_addr, uint32_t image_size, uint32_t code_size);
