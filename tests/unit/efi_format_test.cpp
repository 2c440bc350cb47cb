// The formatter against the shared case table, and its decimal digits
// against the host's own division.
#include <gtest/gtest.h>

#include <string>

#include "format_cases.h"

namespace {

std::string hex_dump(const unsigned char *bytes, size_t n)
{
	std::string text;
	for (size_t i = 0; i < n; i++) {
		text += "0123456789abcdef"[bytes[i] >> 4];
		text += "0123456789abcdef"[bytes[i] & 15];
		text += ' ';
	}
	return text;
}

// The snprintf of these tests is the formatter's; the reference is this.
std::string four_digits(uint32_t value)
{
	std::string text = std::to_string(value % 10000);
	return std::string(4 - text.size(), '0') + text;
}

TEST(format, table)
{
	for (const format_case &c : format_cases) {
		unsigned char area[format_buffer_size];
		int result;
		EXPECT_TRUE(format_case_holds(c, area, result))
			<< "size " << c.size << ", " << c.call << ": result " << result << " (want " << c.result
			<< "), guard and buffer " << hex_dump(area, 32);
	}
}

TEST(format, four_digits_are_exact_below_10000)
{
	for (uint32_t value = 0; value < 10000; value++) {
		char digits[5] = {};
		store_four_digits(digits + 4, value);
		ASSERT_EQ(digits, four_digits(value)) << value;
	}
}

TEST(format, low_four_digits_and_carry)
{
	for (uint32_t value : {0u, 9999u, 10000u, 123456789u, 0xffffffffu}) {
		char digits[5] = {};
		uint32_t carry = store_low_four_digits(digits + 4, value);
		EXPECT_EQ(digits, four_digits(value)) << value;
		EXPECT_EQ(carry, value / 10000) << value;
	}
	// The quotient on both sides of every multiple of 10000.
	for (uint64_t multiple = 10000; multiple <= 0xffffffffu; multiple += 10000) {
		char digits[5] = {};
		uint32_t below = (uint32_t)multiple - 1;
		ASSERT_EQ(store_low_four_digits(digits + 4, below), below / 10000) << below;
		ASSERT_STREQ(digits, "9999") << below;
		ASSERT_EQ(store_low_four_digits(digits + 4, (uint32_t)multiple), multiple / 10000) << multiple;
		ASSERT_STREQ(digits, "0000") << multiple;
	}
}

// Decimal digits of 64-bit values spread over every group boundary.
TEST(format, decimal_digits_match_division)
{
	uint64_t state = 0x9e3779b97f4a7c15ull;
	for (int i = 0; i < 20000; i++) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		uint64_t value = state >> (i % 64);
		char got[32];
		int length = snprintf(got, sizeof got, "%llu", (unsigned long long)value);
		ASSERT_EQ(got, std::to_string(value));
		ASSERT_EQ(length, (int)std::to_string(value).size());
		long long negative = -(long long)(value >> 1);
		snprintf(got, sizeof got, "%lld", negative);
		ASSERT_EQ(got, std::to_string(negative));
	}
}

} // namespace
