// The last stage under the firmware: the device tree for the kernel, the
// exit from boot services, the virtual map of the runtime services and the
// hand-over to the decompressor. Returns only on failure.
#pragma once

#include "efi/uefi_types.h"

efi_status leave_firmware(efi_handle image_handle, efi_loaded_image_protocol *loaded_image, uint32_t image_addr,
			  const char *cmdline);
