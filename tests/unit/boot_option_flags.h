// The boot option flags as the image holds them at load, for the tests that
// parse options or run the boot sequence.
#pragma once

#include "efi/options.h"

inline void reset_boot_option_flags()
{
	kaslr_disabled = 1;
	initrd_disabled = 0;
	nochunk_flag = 0;
	skip_va_map = 0;
	efi_aux_flag = 0;
	early_pci_dma_disabled = 0;
}
