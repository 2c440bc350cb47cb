// The initial RAM disk: from the firmware's Load File 2 device, else from
// the files that "initrd=" names, published for the kernel.
#pragma once

#include "efi/uefi_types.h"

struct initrd_record {
	uint32_t base;
	uint32_t size;
};

// Places the RAM disk in pages at or below `hard_limit` and publishes its
// record (stored through `record_out` when given).
efi_status obtain_initrd(efi_loaded_image_protocol *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
			 initrd_record **record_out);
