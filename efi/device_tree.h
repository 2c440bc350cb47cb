// The device tree the kernel gets: the firmware's tree found among the
// configuration tables, and the new tree built from a source (or empty)
// with the command line, the system table and placeholders for the final
// memory map under /chosen.
#pragma once

#include "efi/uefi_types.h"

constexpr uint32_t new_tree_size = 0x200000;

// The big-endian word at `p`, which needs no alignment.
uint32_t load_be32(const void *p);

// The firmware's tree, with its total size in *size, or null (after a
// message when its header is not valid).
void *find_firmware_fdt(uint32_t *size);

// Fills the 2 MiB at `tree` from `source` of `source_size` bytes (0: the
// size is its header's), or with an empty tree when there is no source,
// and packs it. False after the failing step's own message, if it has one.
bool build_new_device_tree(void *tree, const void *source, uint32_t source_size, const char *cmdline);
