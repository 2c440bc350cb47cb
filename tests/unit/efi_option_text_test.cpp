// The option tokenizer, the comma-list test, and the integer-list and size
// readers: text routines that need no firmware.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "efi/options.h"

namespace {

// An absent value and an empty one are different results: "x" has none, while "x=" has an empty
// string.
struct token {
	std::string name;
	std::optional<std::string> value;

	bool operator==(const token &other) const
	{
		return name == other.name && value == other.value;
	}
};

// gtest prints tokens through this when a comparison fails; a missing value shows no equals sign.
std::ostream &operator<<(std::ostream &out, const token &t)
{
	out << '[' << t.name << ']';
	if (t.value)
		out << "=[" << *t.value << ']';
	return out;
}

// Every token of the text, walked as the option parser walks it.
std::vector<token> tokens_of(const std::string &text)
{
	// The tokenizer ends names and values inside the buffer it is given, so it gets a writable
	// copy with its own NUL.
	std::vector<char> copy(text.begin(), text.end());
	copy.push_back(0);
	char *position = copy.data();
	// Blanks ahead of the first token are skipped here; those after a token are skipped by
	// split_next_param.
	while (*position == ' ' || *position == '\t')
		position++;
	std::vector<token> found;
	while (*position) {
		char *name, *value;
		char *next = split_next_param(position, &name, &value);
		// Each call has to move forward and may reach the closing NUL but not pass it; the loop
		// relies on both to end inside the buffer.
		EXPECT_GT(next, position);
		EXPECT_LE(next, copy.data() + text.size());
		// The strings are copied out, since name and value point into the buffer, which is gone
		// when the function returns.
		found.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
		position = next;
	}
	return found;
}

struct tokenizer_case {
	const char *text;
	std::vector<token> expected;
};

// Quotes keep blanks together wherever they stand, but only a quote that opens a token or a value
// is removed, with its partner at the very end. Thus x="a"b keeps the second quote and gives a"b.
TEST(option_text, tokenizer)
{
	const std::nullopt_t none = std::nullopt;
	// An equals sign in first place belongs to the name; the first later one separates, so "=x=y"
	// is "=x" with "y". In "x="y"" with quotes around the whole, the outer opening quote goes,
	// then the value's opening quote and the last quote, which leaves y". The byte 0xa0 counts as
	// a blank, so a UTF-8 no-break space is torn apart and its 0xc2 stays with the token before
	// it.
	const tokenizer_case cases[] = {
		{"efi=novamap", {{"efi", "novamap"}}},
		{"\"efi=novamap\"", {{"efi", "novamap"}}},
		{"dtb=\"a b\"", {{"dtb", "a b"}}},
		{"a=b=c", {{"a", "b=c"}}},
		{"=x", {{"=x", none}}},
		{"=x=y", {{"=x", "y"}}},
		{"x=", {{"x", ""}}},
		{"x= y", {{"x", ""}, {"y", none}}},
		{"quiet nokaslr", {{"quiet", none}, {"nokaslr", none}}},
		{"a\tb\nc\r\v\fd", {{"a", none}, {"b", none}, {"c", none}, {"d", none}}},
		{"a   ", {{"a", none}}},
		{"\"a b\" c", {{"a b", none}, {"c", none}}},
		{"\"abc def", {{"abc def", none}}},
		{"a\"b c\"d e", {{"a\"b c\"d", none}, {"e", none}}},
		{"x=\"a\"b", {{"x", "a\"b"}}},
		{"x=a\"b c\"", {{"x", "a\"b c\""}}},
		{"\"x=\"y\"\"", {{"x", "y\""}}},
		{"x=\"", {{"x", ""}}},
		{"\"\"", {{"", none}}},
		{"\"", {{"", none}}},
		{"\" a", {{" a", none}}},
		{"--=1", {{"--", "1"}}},
		{"a=\"b=c d\"", {{"a", "b=c d"}}},
		{"\"a=b c\"=d", {{"a", "b c\"=d"}}},
		{"a\xa0" "b", {{"a", none}, {"b", none}}},
		{"\"a\xa0" "b\"", {{"a\xa0" "b", none}}},
		{"video=efifb:\xc2\xa0mode=1", {{"video", "efifb:\xc2"}, {"mode", "1"}}},
	};
	for (const tokenizer_case &c : cases)
		EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(option_text, next_position_skips_blanks_and_stops_at_the_nul)
{
	char text[] = "ab \t\xa0 cd";
	char *name, *value;
	char *next = split_next_param(text, &name, &value);
	// Space, tab, 0xa0 and space fill offsets 2 to 5, so the next token begins at 6.
	EXPECT_EQ(next, text + 6);
	EXPECT_STREQ(name, "ab");
	EXPECT_EQ(value, nullptr);
	next = split_next_param(next, &name, &value);
	EXPECT_EQ(next, text + 8);
	EXPECT_EQ(*next, 0);
	EXPECT_STREQ(name, "cd");
}

struct list_case {
	const char *list;
	const char *word;
	int expected;
};

// An item matches only as a whole: "no_disable_early_pci_dma" ends in the word sought and still
// does not count. Empty items are passed over, and blanks belong to the item.
TEST(option_text, list_items_compare_whole_and_with_case)
{
	const list_case cases[] = {
		{"novamap", "novamap", 1},
		{"nochunk,novamap", "novamap", 1},
		{"novamap,nochunk", "novamap", 1},
		{"novamap,", "novamap", 1},
		{",novamap", "novamap", 1},
		{"a,,novamap", "novamap", 1},
		{"novamapx", "novamap", 0},
		{"xnovamap", "novamap", 0},
		{" novamap", "novamap", 0},
		{"novamap ", "novamap", 0},
		{"NOVAMAP", "novamap", 0},
		{"nova", "novamap", 0},
		{"", "novamap", 0},
		{"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
		{"no_disable_early_pci_dma,disable_early_pci_dma", "disable_early_pci_dma", 1},
		{"debug,novamap", "debug", 1},
	};
	for (const list_case &c : cases)
		EXPECT_EQ(option_list_contains(c.list, c.word), c.expected) << c.list << " / " << c.word;
}

// The kinds are 0 for no number, 1 for a number alone, 2 for a number with a comma after it and 3
// for a number with a minus after it. The comma is consumed, the minus is left at the cursor.
struct item_case {
	const char *text;
	int kind;
	int32_t value;
	size_t rest;
};

TEST(option_text, integer_list_items)
{
	// A leading 0 means octal and 0x hexadecimal, so "010" is 8. 4294967297 is 2^32 + 1 and is cut
	// to 1. With no digits the result is 0 and a value of 0 is still stored; for "-x" the cursor
	// has also passed the minus.
	const item_case cases[] = {
		{"12", 1, 12, 2},
		{"12,3", 2, 12, 3},
		{"12-3", 3, 12, 2},
		{"-5-3", 3, -5, 2},
		{"-5", 1, -5, 2},
		{"0x10,1", 2, 16, 5},
		{"010", 1, 8, 3},
		{"7 ", 1, 7, 1},
		{"4294967297", 1, 1, 10},
		{"-2147483648", 1, INT32_MIN, 11},
		{"x", 0, 0, 0},
		{"-x", 0, 0, 1},
		{",1", 0, 0, 0},
	};
	for (const item_case &c : cases) {
		const char *cursor = c.text;
		int32_t value = 99;
		EXPECT_EQ(read_int_list_item(&cursor, &value), c.kind) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
		EXPECT_EQ(cursor, c.text + c.rest) << c.text;
	}
}

TEST(option_text, integer_list_item_at_the_end_or_without_output)
{
	const char *empty = "";
	const char *cursor = empty;
	int32_t value = 99;
	// At the end of the text nothing is stored, unlike for "x", where the value becomes 0.
	EXPECT_EQ(read_int_list_item(&cursor, &value), 0);
	EXPECT_EQ(cursor, empty);
	EXPECT_EQ(value, 99);
	cursor = nullptr;
	EXPECT_EQ(read_int_list_item(&cursor, &value), 0);
	EXPECT_EQ(value, 99);
	const char *text = "3,4";
	cursor = text;
	// Without an output the number is dropped but the cursor moves on as usual.
	EXPECT_EQ(read_int_list_item(&cursor, nullptr), 2);
	EXPECT_EQ(cursor, text + 2);
}

// n counts the slots of the array including slot 0, so n = 3 leaves room for two numbers.
struct list_read_case {
	const char *text;
	int32_t n;
	std::vector<int32_t> expected; // ints[0] (the count), then ints[1..n-1]
	size_t rest;
};

constexpr int32_t untouched = 0x5a5a5a5a;

TEST(option_text, integer_lists_with_ranges)
{
	const int32_t u = untouched;
	// A range adds its end minus its start, and the end is then read as an item of its own: "1-4"
	// counts 3 + 1. With n = 3, "1-10" stores 1 and 2, counts 9 and stops in front of the 10.
	// "5-3" has stored the 5 but reports 0. For the full 32-bit range the difference 2^32 - 1
	// wraps to -1.
	const list_read_case cases[] = {
		{"1,2,3", 6, {3, 1, 2, 3, u, u}, 5},
		{"1-4", 6, {4, 1, 2, 3, 4, u}, 3},
		{"1-4,7", 7, {5, 1, 2, 3, 4, 7, u}, 5},
		{"1,3-5,9", 8, {5, 1, 3, 4, 5, 9, u, u}, 7},
		{"3-3", 3, {1, 3, u}, 3},
		{"-2-1", 6, {4, -2, -1, 0, 1, u}, 4},
		{"5-3", 4, {0, 5, u, u}, 2},
		{"1,x", 4, {1, 1, 0, u}, 2},
		{"", 4, {0, u, u, u}, 0},
		{"1,2,3,4", 3, {2, 1, 2}, 4},
		{"1-10", 3, {9, 1, 2}, 2},
		{"1,2-9,4", 4, {8, 1, 2, 3}, 4},
		{"7", 1, {0}, 0},
		{"7", -1, {0}, 0},
		{"0-2147483647,5", 4, {2147483647, 0, 1, 2}, 2},
		{"-2147483648-2147483647", 4, {-1, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2}, 12},
	};
	for (const list_read_case &c : cases) {
		// Four more slots than expected, so that a write past the n-th one shows up.
		std::vector<int32_t> ints(c.expected.size() + 4, untouched);
		const char *rest = read_int_list(c.text, c.n, ints.data());
		std::vector<int32_t> expected = c.expected;
		expected.resize(ints.size(), untouched);
		EXPECT_EQ(ints, expected) << c.text << " n=" << c.n;
		EXPECT_EQ(rest, c.text + c.rest) << c.text << " n=" << c.n;
	}
}

struct count_case {
	const char *text;
	int32_t count;
};

// With n = 0 only the count is written, so two slots are enough even for a list of 100000 numbers,
// and no upper end is lost.
TEST(option_text, integer_lists_counted_only)
{
	const count_case cases[] = {
		{"1,2,3", 3}, {"1-4", 4}, {"1-4,7", 5}, {"5-3", 0}, {"", 0}, {"9", 1}, {"0-99999", 100000},
	};
	for (const count_case &c : cases) {
		int32_t ints[2] = {untouched, untouched};
		read_int_list(c.text, 0, ints);
		EXPECT_EQ(ints[0], c.count) << c.text;
		EXPECT_EQ(ints[1], untouched) << c.text;
	}
}

struct size_case {
	const char *text;
	uint64_t value;
	size_t end;
};

TEST(option_text, sizes_with_a_suffix)
{
	// One suffix letter is consumed in either case, so "5KB" stops before the B. Values wrap at 64
	// bits: 16E is 2^64 and gives 0, 17E gives 2^60. A lone "K" is zero but still consumed.
	const size_case cases[] = {
		{"12", 12, 2},
		{"4K", 4096, 2},
		{"4k", 4096, 2},
		{"1M", 1u << 20, 2},
		{"3m", 3u << 20, 2},
		{"2G", 2ull << 30, 2},
		{"1t", 1ull << 40, 2},
		{"1P", 1ull << 50, 2},
		{"1e", 1ull << 60, 2},
		{"16E", 0, 3},
		{"17E", 1ull << 60, 3},
		{"0x10M", 16u << 20, 5},
		{"010K", 8u << 10, 4},
		{"5x", 5, 1},
		{"5 K", 5, 1},
		{"5KB", 5u << 10, 2},
		{"K", 0, 1},
		{"", 0, 0},
	};
	for (const size_case &c : cases) {
		const char *end = nullptr;
		EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end, c.text + c.end) << c.text;
		EXPECT_EQ(parse_size_with_suffix(c.text, nullptr), c.value) << c.text;
	}
}

TEST(option_text, auxiliary_flag_query)
{
	EXPECT_EQ(efi_aux_flag_is_clear(), 1);
	efi_aux_flag = 1;
	EXPECT_EQ(efi_aux_flag_is_clear(), 0);
	// The flag is a global, so it is put back for the tests that follow.
	efi_aux_flag = 0;
}

TEST(option_text, load_options_hook_changes_nothing)
{
	const char16_t options[] = u"initrd=a";
	const void *pointer = options;
	uint32_t size = sizeof options;
	load_options_hook(&pointer, &size);
	EXPECT_EQ(pointer, options);
	EXPECT_EQ(size, sizeof options);
}

} // namespace
