// CRC-32 (IEEE 802.3, reflected, as zlib computes it) over a memory range:
// the build appends it to the probe, and scenarios compare it for device trees.
#pragma once

#include <stdint.h>

struct crc32_table {
	uint32_t entry[256];
};

void crc32_fill(crc32_table &table);
uint32_t crc32(const crc32_table &table, const uint8_t *bytes, uint32_t length);
