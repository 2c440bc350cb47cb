// Loading every file that one load option ("dtb=", "initrd=") names, back
// to back into one block of loader-data pages.
#pragma once

#include "efi/uefi_types.h"

// The firmware's Device Path From Text protocol once found, kept for every
// later file and call.
struct efi_device_path_from_text_protocol;
extern efi_device_path_from_text_protocol *device_path_from_text_cache;

// `option` is the UTF-16 option name with its "=", `option_bytes` its
// length in bytes. EFI_SUCCESS: *load_addr and *load_size describe the
// files; EFI_NOT_READY: nothing was loaded (both 0); any other status: the
// failing step's, with nothing held and neither output written.
efi_status load_files_from_option(efi_loaded_image_protocol *loaded_image, const char16_t *option,
				  int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
				  uint32_t *load_addr, uint32_t *load_size);
