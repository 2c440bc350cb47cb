// CRC-32 for the XZ decoder: the table is filled at run time, before every
// decoding, since bss holds it.
#include "crc32.h"

#include "xz.h"

uint32_t crc32_table[256];

extern "C" void xz_crc32_init()
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int round = 0; round < 8; round++)
			c = (c >> 1) ^ ((c & 1) ? 0xedb88320u : 0);
		crc32_table[i] = c;
	}
}

extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	crc = ~crc;
	while (size--)
		crc = crc32_table[(*buf++ ^ crc) & 0xff] ^ (crc >> 8);
	return ~crc;
}
