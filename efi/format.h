// The stub's bounded formatter: byte and UTF-16 strings (written as UTF-8),
// characters and integers up to 64 bits, no floating point. The result is
// always the full length of the text, or INT32_MAX for a longer one, so a
// result at or above the size tells the caller that the text was cut.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// The host tests link these beside the C library's own.
#ifdef VETRA_HOST
#define vsnprintf stub_vsnprintf
#define snprintf stub_snprintf
#endif

// C names, as the C library's, so that the symbols are exactly these.
extern "C" {
int vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int snprintf(char *buffer, size_t size, const char *format, ...);
}

// A field width or precision at the cursor: decimal digits, or '*' for the
// next int argument; anything else gives 0 and leaves the cursor alone.
int read_field_number(const char **cursor, va_list *args);

// Writes value (below 10000) as four decimal digits into the bytes before end.
void store_four_digits(char *end, uint32_t value);
// Writes value modulo 10000 as four digits before end; returns value / 10000.
uint32_t store_low_four_digits(char *end, uint32_t value);
