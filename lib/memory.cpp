// Memory routines. They move whole words when both pointers share their
// alignment, bytes otherwise: the decompressor and the EFI stub copy
// megabytes with them, so the word loops matter.
#include "string_routines.h"

#include <stdint.h>

namespace {

using word = uint32_t;
// The mask is 3, the two low address bits that are zero on a word boundary.
constexpr uintptr_t word_mask = sizeof(word) - 1;

// The compiler must not turn these loops back into calls of the routines
// they implement.
#define NO_BUILTIN __attribute__((optimize("no-tree-loop-distribute-patterns")))

// Works upwards, so it also serves overlapping blocks whose destination lies below the source:
// each source byte is read before it is overwritten.
NO_BUILTIN void copy_forward(unsigned char *d, const unsigned char *s, size_t n)
{
	// Equal low bits let one run of single bytes align both pointers: 0x1001 and 0x2005 are both
	// aligned after 3 bytes. 0x1001 and 0x2002 never are together and take the byte loop.
	if ((((uintptr_t)d ^ (uintptr_t)s) & word_mask) == 0) {
		while (n && ((uintptr_t)d & word_mask)) {
			*d++ = *s++;
			n--;
		}
		word *dw = (word *)(void *)d;
		const word *sw = (const word *)(const void *)s;
		// An aligned copy of 39 bytes takes two rounds here (32), one single word (4) and 3 tail
		// bytes.
		while (n >= 4 * sizeof(word)) {
			dw[0] = sw[0];
			dw[1] = sw[1];
			dw[2] = sw[2];
			dw[3] = sw[3];
			dw += 4;
			sw += 4;
			n -= 4 * sizeof(word);
		}
		while (n >= sizeof(word)) {
			*dw++ = *sw++;
			n -= sizeof(word);
		}
		d = (unsigned char *)dw;
		s = (const unsigned char *)sw;
	}
	while (n--)
		*d++ = *s++;
}

NO_BUILTIN void copy_backward(unsigned char *d, const unsigned char *s, size_t n)
{
	// Both pointers start one past the end and are decremented before each access, so here it is
	// the end address that gets aligned.
	d += n;
	s += n;
	if ((((uintptr_t)d ^ (uintptr_t)s) & word_mask) == 0) {
		while (n && ((uintptr_t)d & word_mask)) {
			*--d = *--s;
			n--;
		}
		word *dw = (word *)(void *)d;
		const word *sw = (const word *)(const void *)s;
		while (n >= sizeof(word)) {
			*--dw = *--sw;
			n -= sizeof(word);
		}
		d = (unsigned char *)dw;
		s = (const unsigned char *)sw;
	}
	while (n--)
		*--d = *--s;
}

} // namespace

extern "C" {

NO_BUILTIN void *memcpy(void *dst, const void *src, size_t n)
{
	copy_forward((unsigned char *)dst, (const unsigned char *)src, n);
	return dst;
}

NO_BUILTIN void *memmove(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;
	// Going forward is wrong only when the destination starts inside the source: with s = 0x100, n
	// = 8 and d = 0x104, the first word written would destroy bytes 4 to 7 before they were read.
	if (d <= s || d >= s + n)
		copy_forward(d, s, n);
	else
		copy_backward(d, s, n);
	return dst;
}

NO_BUILTIN void *memset(void *dst, int c, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	unsigned char b = (unsigned char)c;
	while (n && ((uintptr_t)d & word_mask)) {
		*d++ = b;
		n--;
	}
	// Repeats the byte in all four positions: 0xAB becomes 0xABABABAB.
	word w = b * 0x01010101u;
	word *dw = (word *)(void *)d;
	while (n >= 4 * sizeof(word)) {
		dw[0] = w;
		dw[1] = w;
		dw[2] = w;
		dw[3] = w;
		dw += 4;
		n -= 4 * sizeof(word);
	}
	while (n >= sizeof(word)) {
		*dw++ = w;
		n -= sizeof(word);
	}
	d = (unsigned char *)dw;
	while (n--)
		*d++ = b;
	return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *x = (const unsigned char *)a;
	const unsigned char *y = (const unsigned char *)b;
	// The first differing byte decides, compared unsigned: 0x80 against 0x7F gives 1. A length of
	// 0 gives 0.
	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x < *y ? -1 : 1;
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;
	for (; n; n--, p++)
		if (*p == (unsigned char)c)
			return (void *)p;
	return nullptr;
}

} // extern "C"
