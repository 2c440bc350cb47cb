// Byte classes, the white-space skipper and the number reader.
#include <gtest/gtest.h>

#include "efi/char_class.h"

namespace {

TEST(char_class, white_space_is_exactly_seven_bytes)
{
	for (unsigned byte = 0; byte < 256; byte++) {
		// 0x85, a line break in Latin-1, is not among them; skip_whitespace below has to stop at
		// it too.
		bool space = byte == 0x20 || byte == 0xa0 || (byte >= 0x09 && byte <= 0x0d);
		EXPECT_EQ((ctype_table[byte] & class_space) != 0, space) << byte;
		EXPECT_EQ((ctype_table[byte] & class_hard_space) != 0, byte == 0x20 || byte == 0xa0) << byte;
	}
}

struct range_entry {
	unsigned first;
	unsigned last;
	uint8_t entry;
};

// An entry is the sum of its class bits: 0x41 to 0x46 have 0x40 on top of the 0x01 that the other
// capitals have.
TEST(char_class, table_entries)
{
	const range_entry ranges[] = {
		{0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0},
		{0x21, 0x2f, 0x10}, {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41},
		{0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02},
		{0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00}, {0xa0, 0xa0, 0xa0},
		{0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
		{0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
	};
	unsigned next = 0;
	for (const range_entry &r : ranges) {
		// Each range must start where the one before ended. Together with the final 256 this
		// proves that the list has no gap or overlap.
		ASSERT_EQ(r.first, next);
		for (unsigned byte = r.first; byte <= r.last; byte++)
			EXPECT_EQ(ctype_table[byte], r.entry) << byte;
		next = r.last + 1;
	}
	EXPECT_EQ(next, 256u);
}

TEST(char_class, skip_whitespace)
{
	const char text[] = "\t\n\v\f\r \xa0x";
	EXPECT_EQ(skip_whitespace(text), text + 7);
	const char *empty = "";
	EXPECT_EQ(skip_whitespace(empty), empty);
	// Neighbours of the white-space bytes, and others that must stop the skipper at once.
	for (const char *stop : {"\x85", "a", "\x1f", "-", "\x01"})
		EXPECT_EQ(skip_whitespace(stop), stop) << (unsigned)(unsigned char)*stop;
	const char *spaces_then_nul = "   ";
	EXPECT_EQ(skip_whitespace(spaces_then_nul), spaces_then_nul + 3);
}

// The field end counts the characters used, so 0 means that no number was found.
struct number_case {
	const char *text;
	unsigned base;
	uint64_t value;
	size_t end;
};

TEST(char_class, parse_u64)
{
	// With base 0 a prefix counts only before a hex digit: "0xg" is read as octal "0" and ends
	// after 1 character, while base 16 skips the "0x" and ends after 2. Overflow wraps modulo 2^64
	// and still uses up the digits, so 28446744073709551616 gives 10^19.
	const number_case cases[] = {
		{"0x1f", 0, 31, 4},
		{"0X1F", 0, 31, 4},
		{"0xg", 0, 0, 1},
		{"0x", 0, 0, 1},
		{"017", 0, 15, 3},
		{"08", 0, 0, 1},
		{"0", 0, 0, 1},
		{"19a", 0, 19, 2},
		{"0xg", 16, 0, 2},
		{"0x10", 16, 16, 4},
		{"fF", 16, 255, 2},
		{"0x10", 10, 0, 1},
		{"1234567890", 10, 1234567890, 10},
		{"777", 8, 511, 3},
		{"779", 8, 63, 2},
		{"", 0, 0, 0},
		{" 5", 0, 0, 0},
		{"-5", 0, 0, 0},
		{"+5", 10, 0, 0},
		{"18446744073709551615", 10, UINT64_MAX, 20},
		{"18446744073709551616", 10, 0, 20},
		{"28446744073709551616", 10, 10000000000000000000ull, 20},
		{"0xffffffffffffffff", 0, UINT64_MAX, 18},
		{"0x10000000000000000", 0, 0, 19},
		{"12K", 0, 12, 2},
	};
	for (const number_case &c : cases) {
		const char *end = nullptr;
		EXPECT_EQ(parse_u64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
		EXPECT_EQ(end, c.text + c.end) << c.text << " base " << c.base;
		// The end pointer may be null when the caller does not need it.
		EXPECT_EQ(parse_u64(c.text, nullptr, c.base), c.value) << c.text;
	}
}

// One leading minus is taken and counts as used even without digits, so "-" ends after 1
// character. A second minus is no digit, which makes "--1" zero.
TEST(char_class, parse_s64)
{
	const char *end = nullptr;
	const char *text = "-5,";
	EXPECT_EQ(parse_s64(text, &end, 0), -5);
	EXPECT_EQ(end, text + 2);
	text = "42";
	EXPECT_EQ(parse_s64(text, &end, 10), 42);
	EXPECT_EQ(end, text + 2);
	text = "-0x10";
	EXPECT_EQ(parse_s64(text, &end, 0), -16);
	EXPECT_EQ(end, text + 5);
	text = "-";
	EXPECT_EQ(parse_s64(text, &end, 0), 0);
	EXPECT_EQ(end, text + 1);
	EXPECT_EQ(parse_s64("-9223372036854775808", nullptr, 10), INT64_MIN);
	EXPECT_EQ(parse_s64("--1", &end, 0), 0);
}

} // namespace
