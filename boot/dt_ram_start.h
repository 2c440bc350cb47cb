// RAM-start check: corrects the start-up code's 128 MiB guess with the
// memory banks of the device tree the boot loader passed. Runs before the
// GOT fix-up and the bss clear, so it uses only the stack. C linkage: the
// start-up code calls the check by name.
#pragma once

#include <stdint.h>

#include "libfdt_env.h"

extern "C" {

uint32_t dt_select_ram_start(uint32_t guess, const void *tree);

// One cell, or two cells as high and low word. The cells need no alignment.
uint64_t dt_cells_to_u64(const fdt32_t *cells, uint32_t count);

} // extern "C"
