// RAM-start check: corrects the start-up code's 128 MiB guess with the
// memory banks of the device tree the boot loader passed. Runs before the
// GOT fix-up and the bss clear, so it uses only the stack. C linkage: the
// start-up code calls the check by name, and the boot tests find the
// readers by their symbols.
#pragma once

#include <stdint.h>

#include "libfdt_env.h"

extern "C" {

uint32_t dt_select_ram_start(uint32_t guess, const void *tree);

// First cell of the root node's property, or 1 when the root node or the
// property is missing or shorter than one cell.
uint32_t dt_root_cells(const void *tree, const char *name);

// One cell, or two cells as high and low word. The cells need no alignment.
uint64_t dt_cells_to_u64(const fdt32_t *cells, uint32_t count);

} // extern "C"
