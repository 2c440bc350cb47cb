// Byte classes (Latin-1) and the number reader of the option parsers.
#pragma once

#include <stdint.h>

constexpr uint8_t class_upper = 0x01;
constexpr uint8_t class_lower = 0x02;
constexpr uint8_t class_digit = 0x04;
constexpr uint8_t class_control = 0x08;
constexpr uint8_t class_punctuation = 0x10;
constexpr uint8_t class_space = 0x20;
constexpr uint8_t class_hex_letter = 0x40;
constexpr uint8_t class_hard_space = 0x80;

extern const uint8_t ctype_table[256];

// The first position at or after text whose byte is not white space.
const char *skip_whitespace(const char *text);

// Reads an unsigned number in base (0: "0x" prefix for 16, a leading 0 for
// 8, else 10); no blanks and no sign. Wraps at 2^64 without notice. *end,
// when given, receives the first byte not read.
uint64_t parse_u64(const char *text, const char **end, unsigned base);

// parse_u64 after an optional '-', which negates the value.
int64_t parse_s64(const char *text, const char **end, unsigned base);
