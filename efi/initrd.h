// The initial RAM disk: from the firmware's Load File 2 device, else from
// the files that "initrd=" names, published for the kernel.
#pragma once

#include "efi/uefi_types.h"

// The RAM disk as the kernel finds it: its first byte and its length. The
// record and the pages it describes are left to the kernel.
struct initrd_record {
	uint32_t base;
	uint32_t size;
};
static_assert(sizeof(initrd_record) == 8, "initial-RAM-disk record");

// The vendor media node under which the firmware offers the RAM disk
// through Load File 2, and the end of the path.
struct initrd_device_path {
	efi_device_path vendor;
	efi_guid guid;
	efi_device_path end;
};
static_assert(sizeof(initrd_device_path) == 24, "initrd device path");

extern const initrd_device_path initrd_media_device_path;

// Places the RAM disk in pages at or below `hard_limit` and publishes its
// record (stored through `record_out` when given). EFI_SUCCESS also when
// "noinitrd" is set or no source offers a RAM disk.
efi_status obtain_initrd(efi_loaded_image_protocol *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
			 initrd_record **record_out);
