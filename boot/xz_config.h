/* XZ Embedded's configuration for the decompressor: single-call mode only,
 * the ARM branch-call filter, CRC32 as the only check, and the
 * decompressor's own allocator and string routines. */
#ifndef VETRA_XZ_CONFIG_H
#define VETRA_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "heap.h"
#include "string_routines.h"
#include "xz.h"

#define kmalloc(size, flags) malloc(size)
#define kfree(ptr) free(ptr)
#define vmalloc(size) malloc(size)
#define vfree(ptr) free(ptr)

#define memeq(a, b, size) (memcmp(a, b, size) == 0)
#define memzero(buf, size) memset(buf, 0, size)

#undef min
#undef min_t
#define min(x, y) ((x) < (y) ? (x) : (y))
#define min_t(type, x, y) min(x, y)

/* Busybox's markers for functions kept out of line. */
#define NOINLINE __attribute__((__noinline__))
#define noinline_for_stack NOINLINE

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif

/* Byte-wise loads and stores: the decoder may meet any alignment, and
 * unaligned word accesses fault while the MMU is off. */
static inline uint32_t get_unaligned_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint32_t get_unaligned_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline void put_unaligned_le32(uint32_t v, uint8_t *p)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

static inline void put_unaligned_be32(uint32_t v, uint8_t *p)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

#define get_le32 get_unaligned_le32

#endif
