// CRC-32 for the XZ decoder: the table is filled at run time, before every
// decoding, since bss holds it.
#include "crc32.h"

#include "xz.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a loaded word must hold its first byte lowest");

uint32_t crc32_table[256];

namespace {

// One byte's worth of the reflected CRC: the low byte of the state leaves
// through the table.
inline uint32_t crc32_byte(const uint32_t *table, uint32_t crc)
{
	return table[crc & 0xff] ^ (crc >> 8);
}

} // namespace

extern "C" void xz_crc32_init()
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int round = 0; round < 8; round++)
			c = (c >> 1) ^ ((c & 1) ? 0xedb88320u : 0);
		crc32_table[i] = c;
	}
}

// Bytes up to a word boundary, then whole aligned words (one load and one
// XOR for four bytes; unaligned loads fault while the MMU is off), then the
// tail. The table's address is read once, not through the GOT per byte.
extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	const uint32_t *const table = crc32_table;
	crc = ~crc;
	for (; size > 0 && (reinterpret_cast<uintptr_t>(buf) & 3) != 0; size--)
		crc = crc32_byte(table, crc ^ *buf++);
	for (; size >= 4; size -= 4, buf += 4) {
		uint32_t word;
		__builtin_memcpy(&word, __builtin_assume_aligned(buf, 4), sizeof word);
		crc ^= word;
		crc = crc32_byte(table, crc);
		crc = crc32_byte(table, crc);
		crc = crc32_byte(table, crc);
		crc = crc32_byte(table, crc);
	}
	for (; size > 0; size--)
		crc = crc32_byte(table, crc ^ *buf++);
	return ~crc;
}
