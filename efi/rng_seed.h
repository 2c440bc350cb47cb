// A random seed for the kernel, published as a configuration table: bytes
// of the firmware's RNG, of the "RandomSeed" variable (deleted once read)
// and of a seed an earlier loader left in a table of the same GUID.
#pragma once

#include "efi/uefi_types.h"

struct random_seed_record {
	uint32_t size; // seed bytes that follow
	uint8_t bits[];
};
static_assert(sizeof(random_seed_record) == 4, "seed record header");

// Returns EFI_SUCCESS when a record was installed, else the status of the
// step that gave up.
efi_status install_random_seed_table();

// `count` bytes of the firmware's RNG, by its default algorithm.
efi_status rng_get_bytes(uint32_t count, uint8_t *buffer);
