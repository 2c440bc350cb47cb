// The RAM-start check read step by step through the device-tree library's
// lookups by name: the root's cell counts, then /chosen by its path, then
// every node through the library's node iterator, after a walk that checks
// every tag. The image's check does all of it in one walk; the fuzz target
// holds it to the same result on every input.
#pragma once

#include <stdint.h>

uint32_t ram_start_by_lookups(uint32_t guess, const void *tree);
