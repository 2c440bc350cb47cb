/* The device-tree library's environment: fixed-width big-endian cell types
 * and the project's own string routines, for the image and the host tests. */
#ifndef VETRA_LIBFDT_ENV_H
#define VETRA_LIBFDT_ENV_H

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef VETRA_HOST
#include <string.h>
#else
#include "string_routines.h"

/* The string-list readers bound every length they take; a result above its
 * bound can only come from broken memory or routines, and stops the machine. */
#ifdef __cplusplus
extern "C"
#endif
__attribute__((noreturn)) void report_bounds_overflow(const char *routine);

static inline size_t checked_strnlen(const char *s, size_t max)
{
	size_t length = strnlen(s, max);
	if (length > max)
		report_bounds_overflow("strnlen");
	return length;
}
#define strnlen checked_strnlen
#endif

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

/* Shifts rather than the byte-swap builtins: ARMv4 has no byte-reverse
 * instruction, and the builtins would call a library helper there. */
static inline uint16_t fdt16_to_cpu(fdt16_t x)
{
	return (uint16_t)((x >> 8) | (x << 8));
}

static inline uint32_t fdt32_to_cpu(fdt32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
}

static inline uint64_t fdt64_to_cpu(fdt64_t x)
{
	return (uint64_t)fdt32_to_cpu((fdt32_t)x) << 32 | fdt32_to_cpu((fdt32_t)(x >> 32));
}
#define cpu_to_fdt16(x) fdt16_to_cpu(x)
#define cpu_to_fdt32(x) fdt32_to_cpu(x)
#define cpu_to_fdt64(x) fdt64_to_cpu(x)

#endif
