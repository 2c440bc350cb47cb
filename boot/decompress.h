// The decompression driver that the start-up road calls.
#pragma once

#include <stdint.h>

// Unpacks the payload to output with the heap [heap_start, heap_end).
// Returns only on success; every failure stops the machine.
extern "C" void decompress_payload(uint8_t *output, uintptr_t heap_start, uintptr_t heap_end);
