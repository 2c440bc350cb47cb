// The probe's report: one "key=value" line per fact on the semihosting
// console.
#pragma once

#include <stdint.h>

void report_hex(const char *key, uint32_t value);
void report_hex64(const char *key, uint64_t value);
void report_dec(const char *key, uint32_t value);
void report_text(const char *key, const char *value);
// Comma-separated hex values, or "none".
void report_hex_list(const char *key, const uint32_t *values, uint32_t count);

// A report key of an indexed fact.
struct key_text {
	char text[48];
};

// "prefix_<n>_suffix" (suffix may be empty).
key_text indexed_key(const char *prefix, uint32_t n, const char *suffix);
