/*
 * Table-driven CRC-32: crc32_fill must run once on a table before crc32 can use it for any number
 * of ranges.
 */
#include "crc32.h"

void crc32_fill(crc32_table &table)
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int round = 0; round < 8; round++)
			c = (c >> 1) ^ ((c & 1) ? 0xedb88320u : 0);
		table.entry[i] = c;
	}
}

uint32_t crc32(const crc32_table &table, const uint8_t *bytes, uint32_t length)
{
	uint32_t c = 0xffffffffu;
	for (uint32_t i = 0; i < length; i++)
		c = table.entry[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
	return ~c;
}
