// What a kernel finds on the firmware path: the values under /chosen, the
// final memory map they name, and the system table's configuration tables
// with the records the boot image published.
#pragma once

#include <stdint.h>

// Reports "firmware=no" when the tree names no UEFI system table.
void report_firmware_path(const void *tree, uint32_t kernel_load);
