// The EFI application's entry point and the fixed sequence of steps that
// runs under the firmware's boot services until leave_firmware hands over.
#pragma once

#include "efi/uefi_types.h"

extern "C" efi_status EFIAPI uefi_image_entry(efi_handle image_handle, efi_system_table *table);

efi_status fetch_and_parse_cmdline(efi_loaded_image_protocol *loaded_image, char **cmdline);

efi_status run_boot_sequence(efi_handle image_handle, efi_loaded_image_protocol *loaded_image, uint32_t image_addr,
			     const char *cmdline);

// The highest address for the initial RAM disk: 512 MiB above the 4 MiB
// boundary at or below the kernel, or the top of the 32-bit space when that
// sum would pass it.
uint32_t initrd_hard_limit(uint32_t image_addr);
