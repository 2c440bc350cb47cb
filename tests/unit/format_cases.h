// Formatter cases, shared by the host tests and by the ARM build of the
// formatter run under qemu-arm.
//
// Each case calls snprintf into a buffer that lies format_guard_bytes into
// an area filled with untouched_byte, and gives the bytes that must then
// start the buffer: the expected literal with its own terminating NUL, cut
// to the buffer size. Every other byte of the area, before the buffer and
// after those, must still be untouched_byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi/format.h"

// A stored byte of this value could not be told from one left alone, so expected text must not
// contain it except through UNTOUCHED. The multi-byte sequences used below, such as c3 a9 and e2
// 82 ac, do not.
constexpr unsigned char untouched_byte = 0xaa;
// A write up to 8 bytes before the buffer lands in this guard and fails the case; one farther back
// falls outside the area and is not seen.
constexpr size_t format_guard_bytes = 8;
// The size of the whole area, not of the buffer given to snprintf. After the guard 96 bytes
// remain, so a case's size must not exceed 96, or a correct formatter could write past the area.
constexpr size_t format_buffer_size = 104;
// Big enough that no case using it is cut: the longest such text has 25 characters and a NUL. It
// leaves 8 + 64 = 72 bytes in use and 32 behind the buffer to catch overruns.
constexpr size_t large = 64;

// The same value as untouched_byte, as a literal that can be joined to others; change both
// together. It marks bytes inside the buffer that must stay unwritten when a sequence does not
// fit. With size 4 and a 4-byte character after "a", the expected bytes are 'a', NUL, aa, NUL: one
// terminator ends the text and another sits in the buffer's last byte.
#define UNTOUCHED "\xaa"

// The field order matters, because FORMAT_CASE fills the struct by position. The strings are
// literals, so a case owns nothing.
struct format_case {
	// The arguments after the size as source text, which can name a failing case.
	const char *call;
	// A plain function pointer, so that cases with different argument types fit in one table; only
	// a lambda without captures converts to it.
	int (*run)(char *buffer, size_t size);
	// The size passed to snprintf. It may be 0, and then no byte at all may be written.
	size_t size;
	const char *expected;
	// Counts the terminating NUL and any NUL inside the text, which strlen would stop at: "a\0b"
	// gives 4.
	size_t expected_bytes;
	// The length of the whole text without its NUL, even when the buffer cuts it: 10 for
	// "abcdefghij" into 8, 1 or 0 bytes.
	int result;
};

// `expected` must be a string literal, as sizeof of a pointer would give the pointer's size. The
// lambda's parameter is called n because `size` would be replaced by the macro's own argument. The
// lambda captures nothing, so the arguments can only be constants, literals and the like. Note
// that result comes before expected here but last in the struct.
#define FORMAT_CASE(size, result, expected, ...)                                              \
	{                                                                                         \
		#__VA_ARGS__, [](char *buffer, size_t n) { return snprintf(buffer, n, __VA_ARGS__); }, \
			size, expected, sizeof(expected), result                                          \
	}

// Runs one case; true when the result and every byte of the area hold.
inline bool format_case_holds(const format_case &c, unsigned char (&area)[format_buffer_size], int &result)
{
	// Refilled for each case, so bytes left by an earlier one in the same area cannot hide a
	// missing write or look like a stray one.
	for (size_t i = 0; i < format_buffer_size; i++)
		area[i] = untouched_byte;
	// Set before the bytes are compared, so the caller has the returned count even when the
	// comparison fails.
	result = c.run((char *)area + format_guard_bytes, c.size);
	// The cut matters for size 0: the literal "" still has 1 byte, its NUL, but min(1, 0) = 0
	// requires the whole area to be untouched.
	size_t stored = c.expected_bytes < c.size ? c.expected_bytes : c.size;
	for (size_t i = 0; i < format_buffer_size; i++) {
		// Wraps to a huge value for i below 8. That is harmless because in_text tests i first, and
		// expected is indexed only when in_text holds.
		size_t at = i - format_guard_bytes;
		bool in_text = i >= format_guard_bytes && at < stored;
		// The cast is needed where char is signed: there 0xc3 in the literal would be -61 and
		// never equal the area's 195.
		unsigned char want = in_text ? (unsigned char)c.expected[at] : untouched_byte;
		if (area[i] != want)
			return false;
	}
	// Reached only when every byte matched, so a false return means wrong bytes or a wrong count;
	// compare result with c.result to tell which.
	return result == c.result;
}

// When adding a case, split a literal after a hexadecimal escape if a hex digit follows:
// "\xc3\xa9" "b" is two bytes and a letter, while "\xa9b" would be read as one escape. A precision
// on %ls counts UTF-8 bytes and keeps whole characters: the test string takes 1 + 2 + 3 + 4 bytes,
// so %.9ls stops at 6 and only %.10ls shows it all. A width includes sign and prefix: %#012x of 31
// has 0x and ten digits. Constants such as INT64_MIN are cast to long long, as their own type
// differs between platforms.
const format_case format_cases[] = {
	// Plain text, cut buffers and size 0.
	FORMAT_CASE(large, 0, "", ""),
	FORMAT_CASE(large, 11, "100% sure\r\n", "100%% sure\r\n"),
	FORMAT_CASE(8, 10, "abcdefg", "%s", "abcdefghij"),
	FORMAT_CASE(0, 10, "", "%s", "abcdefghij"),
	FORMAT_CASE(1, 10, "", "%s", "abcdefghij"),
	FORMAT_CASE(11, 10, "abcdefghij", "%s", "abcdefghij"),
	FORMAT_CASE(10, 10, "abcdefghi", "%s", "abcdefghij"),
	FORMAT_CASE(4, 5, "   ", "%5d", 42),
	FORMAT_CASE(large, 7, "a b c 1", "%s %c %s %d", "a", 'b', "c", 1),

	// Signed decimal: sign, width, zeros, precision.
	FORMAT_CASE(large, 5, "  -42", "%5d", -42),
	FORMAT_CASE(large, 6, "-42  |", "%-5d|", -42),
	FORMAT_CASE(large, 5, "-0042", "%05d", -42),
	FORMAT_CASE(large, 5, "-0042", "%+05d", -42),
	FORMAT_CASE(large, 2, "+7", "%+d", 7),
	FORMAT_CASE(large, 2, " 7", "% d", 7),
	FORMAT_CASE(large, 2, "+7", "%+ d", 7),
	FORMAT_CASE(large, 5, " 0007", "% 05d", 7),
	FORMAT_CASE(large, 6, "3    |", "%-05d|", 3),
	FORMAT_CASE(large, 1, "0", "%d", 0),
	FORMAT_CASE(large, 2, "-5", "%i", -5),
	FORMAT_CASE(large, 0, "", "%.0d", 0),
	FORMAT_CASE(large, 1, "+", "%+.0d", 0),
	FORMAT_CASE(large, 6, "     |", "%5.0d|", 0),
	FORMAT_CASE(large, 1, "5", "%.0d", 5),
	FORMAT_CASE(large, 1, "a", "%.0x", 10u),
	FORMAT_CASE(large, 3, "007", "%.3d", 7),
	FORMAT_CASE(large, 5, "  007", "%05.3d", 7),
	FORMAT_CASE(large, 4, "-007", "%.3d", -7),
	FORMAT_CASE(large, 11, "-2147483648", "%d", INT32_MIN),
	FORMAT_CASE(large, 10, "2147483647", "%ld", INT32_MAX),

	// Unsigned, sizes of the argument.
	FORMAT_CASE(large, 0, "", "%.0u", 0u),
	FORMAT_CASE(large, 0, "", "%.0hhu", 0u),
	FORMAT_CASE(large, 2, "24", "%.0hhu", 24u),
	FORMAT_CASE(large, 3, "  5", "%3u", 5u),
	FORMAT_CASE(large, 1, "5", "%+u", 5u),
	FORMAT_CASE(large, 2, "-1", "%hhd", 255),
	FORMAT_CASE(large, 2, "ff", "%hhx", 0x1ff),
	FORMAT_CASE(large, 4, "9029", "%hu", 0x12345),
	FORMAT_CASE(large, 6, "-32768", "%hd", 0x8000),
	FORMAT_CASE(large, 8, "ffffffff", "%lx", 0xffffffffu),
	FORMAT_CASE(large, 8, "ffffffff", "%x", 0xffffffffu),
	FORMAT_CASE(large, 10, "4294967295", "%lu", 0xffffffffu),

	// 64-bit values: the decimal groups and their carries, and arguments
	// around them.
	FORMAT_CASE(large, 20, "-9223372036854775808", "%lld", (long long)INT64_MIN),
	FORMAT_CASE(large, 20, "18446744073709551615", "%llu", (unsigned long long)UINT64_MAX),
	FORMAT_CASE(large, 19, "9223372036854775807", "%lld", (long long)INT64_MAX),
	FORMAT_CASE(large, 20, "10000000000000000000", "%llu", 10000000000000000000ull),
	FORMAT_CASE(large, 16, "9999999999999999", "%llu", 9999999999999999ull),
	FORMAT_CASE(large, 15, "281474976710656", "%llu", 0x1000000000000ull),
	FORMAT_CASE(large, 10, "4294967296", "%llu", 0x100000000ull),
	FORMAT_CASE(large, 5, "65536", "%llu", 0x10000ull),
	FORMAT_CASE(large, 5, "10000", "%llu", 10000ull),
	FORMAT_CASE(large, 4, "9999", "%llu", 9999ull),
	FORMAT_CASE(large, 13, "1000000000000", "%lld", 1000000000000ll),
	FORMAT_CASE(large, 14, "-1000000000001", "%lld", -1000000000001ll),
	FORMAT_CASE(large, 16, "123456789abcdef0", "%llx", 0x123456789abcdef0ull),
	FORMAT_CASE(large, 16, "FEDCBA9876543210", "%llX", 0xfedcba9876543210ull),
	FORMAT_CASE(large, 22, "1777777777777777777777", "%llo", (unsigned long long)UINT64_MAX),
	FORMAT_CASE(large, 23, "01777777777777777777777", "%#llo", (unsigned long long)UINT64_MAX),
	FORMAT_CASE(large, 6, "1 -2 3", "%d %lld %d", 1, -2ll, 3),
	FORMAT_CASE(large, 25, "x 18446744073709551615 yz", "%c %llu %s", 'x', (unsigned long long)UINT64_MAX, "yz"),

	// Octal and hexadecimal, alternate form.
	FORMAT_CASE(large, 2, "10", "%o", 8u),
	FORMAT_CASE(large, 3, "010", "%#o", 8u),
	FORMAT_CASE(large, 1, "0", "%#o", 0u),
	FORMAT_CASE(large, 1, "0", "%#.0o", 0u),
	FORMAT_CASE(large, 4, "0010", "%#.4o", 8u),
	FORMAT_CASE(large, 4, "0xff", "%#x", 255u),
	FORMAT_CASE(large, 3, "0x0", "%#x", 0u),
	FORMAT_CASE(large, 0, "", "%#.0x", 0u),
	FORMAT_CASE(large, 4, "0XFF", "%#X", 255u),
	FORMAT_CASE(large, 8, "0x0000ff", "%#08x", 255u),
	FORMAT_CASE(large, 6, "  0xff", "%#6x", 255u),
	FORMAT_CASE(large, 1, "5", "%#u", 5u),
	FORMAT_CASE(large, 1, "5", "% x", 5u),
	FORMAT_CASE(large, 9, "ff      |", "%-8x|", 255u),
	FORMAT_CASE(large, 8, "    00ff", "%8.4x", 255u),

	// Pointers: one 32-bit word, 8 digits by default.
	FORMAT_CASE(large, 8, "00001234", "%p", (void *)0x1234),
	FORMAT_CASE(large, 10, "0x00001234", "%#p", (void *)0x1234),
	FORMAT_CASE(large, 4, "1234", "%.2p", (void *)0x1234),
	FORMAT_CASE(large, 8, "00001234", "%llp", (void *)0x1234),
	FORMAT_CASE(large, 10, "  deadbeef", "%10p", (void *)0xdeadbeef),
	FORMAT_CASE(large, 12, "0x0000000000", "%#012p", (void *)0),

	// Byte strings and characters.
	FORMAT_CASE(large, 6, "(null)", "%s", (const char *)nullptr),
	FORMAT_CASE(large, 0, "", "%.5s", (const char *)nullptr),
	FORMAT_CASE(large, 6, "(null)", "%.6s", (const char *)nullptr),
	FORMAT_CASE(large, 8, "  (null)", "%8s", (const char *)nullptr),
	FORMAT_CASE(large, 3, "abc", "%.3s", "abcdef"),
	FORMAT_CASE(large, 5, "   ab", "%05s", "ab"),
	FORMAT_CASE(large, 5, "ab  |", "%-4s|", "ab"),
	FORMAT_CASE(large, 2, "\xc3\xa9", "%s", "\xc3\xa9"),
	FORMAT_CASE(large, 1, "\xc3", "%.1s", "\xc3\xa9"),
	FORMAT_CASE(large, 1, "\0", "%c", 0),
	FORMAT_CASE(large, 3, "a\0b", "a%cb", 0),
	FORMAT_CASE(large, 1, "A", "%c", 0x141),
	FORMAT_CASE(large, 1, "A", "%hhc", 0x41),
	FORMAT_CASE(large, 4, "  x|", "%3c|", 'x'),
	FORMAT_CASE(large, 4, "x  |", "%-3c|", 'x'),
	FORMAT_CASE(large, 1, "x", "%.0c", 'x'),

	// UTF-16 strings and characters.
	FORMAT_CASE(large, 10, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "%ls", u"a\u00e9\u20ac\U0001F600"),
	FORMAT_CASE(large, 6, "a\xc3\xa9\xe2\x82\xac", "%.6ls", u"a\u00e9\u20ac\U0001F600"),
	FORMAT_CASE(large, 6, "a\xc3\xa9\xe2\x82\xac", "%.9ls", u"a\u00e9\u20ac\U0001F600"),
	FORMAT_CASE(large, 10, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "%.10ls", u"a\u00e9\u20ac\U0001F600"),
	FORMAT_CASE(large, 1, "a", "%.2ls", u"a\u00e9"),
	FORMAT_CASE(large, 4, "\xef\xbf\xbd" "a", "%ls", u"\xd800" u"a"),
	FORMAT_CASE(large, 0, "", "%.3ls", u"\xd800" u"a"),
	FORMAT_CASE(large, 4, "\xef\xbf\xbd" "a", "%.4ls", u"\xd800" u"a"),
	FORMAT_CASE(large, 3, "\xef\xbf\xbd", "%ls", u"\xdc00"),
	FORMAT_CASE(large, 3, "\xef\xbf\xbd", "%ls", u"\xd83d"),
	FORMAT_CASE(large, 7, "\xef\xbf\xbd\xf0\x9f\x98\x80", "%ls", u"\xd83d" u"\U0001F600"),
	FORMAT_CASE(large, 3, "\xef\xbf\xbd", "%.3ls", u"\xdc00"),
	FORMAT_CASE(large, 6, "   \xc3\xa9|", "%5ls|", u"\u00e9"),
	FORMAT_CASE(large, 6, "\xc3\xa9   |", "%-5ls|", u"\u00e9"),
	FORMAT_CASE(large, 3, "abc", "%.*ls", 3, u"abcdef"),
	FORMAT_CASE(large, 6, "(null)", "%ls", (const char16_t *)nullptr),
	FORMAT_CASE(large, 0, "", "%.5ls", (const char16_t *)nullptr),
	FORMAT_CASE(large, 3, "\xc3\xa9" "b", "%hs", "\xc3\xa9" "b"),
	FORMAT_CASE(large, 5, "abhhc", "%llshh%hhc", "ab", 'c'),
	FORMAT_CASE(large, 1, "A", "%lc", 0x41),
	FORMAT_CASE(large, 2, "\xc3\xa9", "%lc", 0xe9),
	FORMAT_CASE(large, 3, "\xe2\x82\xac", "%lc", 0x20ac),
	FORMAT_CASE(large, 3, "\xef\xbf\xbd", "%lc", 0xd800),
	FORMAT_CASE(large, 0, "", "%lc", 0),
	FORMAT_CASE(large, 1, "A", "%lc", 0x10041),
	FORMAT_CASE(large, 4, "  \xc3\xa9", "%4lc", 0xe9),

	// A multi-byte sequence is never cut by the buffer's end.
	FORMAT_CASE(3, 3, "a\0", "%ls", u"a\u00e9"),
	FORMAT_CASE(4, 3, "a\xc3\xa9", "%ls", u"a\u00e9"),
	FORMAT_CASE(2, 3, "a", "%ls", u"a\u00e9"),
	FORMAT_CASE(4, 5, "a\0" UNTOUCHED, "%ls", u"a\U0001F600"),
	FORMAT_CASE(5, 5, "a\0" UNTOUCHED UNTOUCHED, "%ls", u"a\U0001F600"),
	FORMAT_CASE(6, 5, "a\xf0\x9f\x98\x80", "%ls", u"a\U0001F600"),
	FORMAT_CASE(5, 6, "ab\0" UNTOUCHED, "%ls", u"ab\u20ac" u"c"),
	FORMAT_CASE(3, 3, "\xc3\xa9", "%s", "\xc3\xa9" "b"),

	// '%' and unsupported conversions, which end the text.
	FORMAT_CASE(large, 1, "%", "%%"),
	FORMAT_CASE(large, 1, "a", "a%5%b"),
	FORMAT_CASE(large, 1, "a", "a%-%b"),
	FORMAT_CASE(large, 1, "x", "x%fy"),
	FORMAT_CASE(large, 1, "x", "x%ny"),
	FORMAT_CASE(large, 3, "abc", "abc%"),
	FORMAT_CASE(large, 3, "abc", "abc%5"),
	FORMAT_CASE(large, 3, "abc", "abc%ll"),
	FORMAT_CASE(large, 0, "", "%hld", 5),
	FORMAT_CASE(large, 0, "", "%hls", "ab"),
	FORMAT_CASE(large, 0, "", "%lhd", 5),
	FORMAT_CASE(large, 0, "", "%Ld", 5),
	FORMAT_CASE(large, 1, "1", "%d%q%d", 1, 2),

	// Widths and precisions from the arguments.
	FORMAT_CASE(large, 5, "3    ", "%*d", -5, 3),
	FORMAT_CASE(large, 5, "    3", "%*d", 5, 3),
	FORMAT_CASE(large, 4, "1  |", "%-*d|", 3, 1),
	FORMAT_CASE(large, 3, "007", "%.*d", 3, 7),
	FORMAT_CASE(large, 6, "   007", "%*.*d", 6, 3, 7),
	FORMAT_CASE(large, 4, "0007", "%0*d", 4, 7),
	FORMAT_CASE(large, 4, "7   ", "%0*d", -4, 7),
	FORMAT_CASE(large, 4, "0007", "%0*.*d", 4, -1, 7),
	FORMAT_CASE(large, 3, "abc", "%.*s", -1, "abc"),
	FORMAT_CASE(large, 1, "a", "%.*s", 1, "abc"),
	FORMAT_CASE(large, 3, "abc", "%.s%s", "xyz", "abc"),
	FORMAT_CASE(large, 12, "0x000000001f", "%#012x", 31u),

	// Texts of 2^31 bytes and more: the count stops at INT32_MAX, so the
	// result still shows the cut, and nothing lands outside the buffer.
	FORMAT_CASE(8, INT32_MAX, "       ", "%*d%*d", INT32_MAX, 1, 2, 1),
	FORMAT_CASE(8, INT32_MAX, "1      ", "%*d", INT32_MIN, 1),
	FORMAT_CASE(8, INT32_MAX, "0000000", "%.*d%.*d", INT32_MAX, 1, 2, 1),
	FORMAT_CASE(8, INT32_MAX, "       ", "%*d", INT32_MAX, 1),
	FORMAT_CASE(8, INT32_MAX, "       ", "%*d%*d%*d", INT32_MAX, 1, INT32_MAX, 1, 3, 1),
	FORMAT_CASE(0, INT32_MAX, "", "%*d%*d%*d", INT32_MAX, 1, INT32_MAX, 1, 3, 1),
	// A sequence whose end passes 2^32, then more text.
	FORMAT_CASE(8, INT32_MAX, "       ", "%*d%*d%*d%lcXY", INT32_MAX, 1, INT32_MAX, 1, 1, 1, 0xe9),
	FORMAT_CASE(8, INT32_MAX, "       ", "%*d%*d%*d%lsXY", INT32_MAX, 1, INT32_MAX, 1, 1, 1, u"\U0001F600"),
};
