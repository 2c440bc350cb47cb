// The decompressor's hand-over entry: unpacks the kernel at `kernel` and
// enters it with the device tree; it never returns.
#pragma once

#include <stdint.h>

extern "C" [[noreturn]] void enter_decompressor(uint32_t kernel, void *tree, uint32_t tree_size);
