// RAM-start check against small device trees compiled by dtc, and against
// damaged copies of them.
#include "boot/dt_ram_start.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t guess_128m = 0x08000000;

std::vector<uint8_t> load_tree(const std::string &name)
{
	std::ifstream in(std::string(VETRA_RAMSTART_TREES) + "/" + name + ".dtb", std::ios::binary);
	EXPECT_TRUE(in) << name;
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the check on a copy of the tree placed `misalign` bytes past an
// 8-byte boundary.
uint32_t select_ram_start(uint32_t guess, const std::vector<uint8_t> &tree, size_t misalign = 0)
{
	std::vector<uint64_t> words((tree.size() + misalign) / 8 + 1);
	uint8_t *start = reinterpret_cast<uint8_t *>(words.data()) + misalign;
	std::memcpy(start, tree.data(), tree.size());
	return dt_select_ram_start(guess, start);
}

void put_be32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct tree_case {
	const char *name;
	const char *tree;
	uint32_t guess;
	uint32_t expected;
};

const tree_case tree_cases[] = {
	// Cell counts.
	{"address_cells_3", "address_cells_3", guess_128m, guess_128m},
	{"size_cells_3", "size_cells_3", guess_128m, guess_128m},
	{"address_cells_0", "address_cells_0", guess_128m, guess_128m},
	{"size_cells_0", "size_cells_0", guess_128m, guess_128m},
	// Both counts read as 1: with 2 each the one entry would lie above 4 GiB.
	{"no_cell_counts", "no_cell_counts", guess_128m, 0x10000000},
	{"short_cell_counts", "short_cell_counts", guess_128m, 0x10000000},

	// Without a usable range.
	{"bank_holds_guess", "bank_holds_guess", 0x48000000, 0x48000000},
	// The walk goes on to the later, lower bank when no bank holds the guess.
	{"guess_outside_banks", "bank_holds_guess", guess_128m, 0x20000000},
	{"lower_bank_then_guess_bank", "lower_bank_then_guess_bank", 0x48000000, 0x48000000},
	{"two_banks_ascending", "two_banks_ascending", guess_128m, 0x50000000},
	{"two_banks_descending", "two_banks_descending", guess_128m, 0x50000000},
	{"two_nodes_descending", "two_nodes_descending", guess_128m, 0x50000000},
	{"bank_past_2mib_boundary", "bank_past_2mib_boundary", guess_128m, 0x40200000},
	{"bank_at_zero", "bank_at_zero", guess_128m, 0x00000000},
	// No 2 MiB boundary left below 4 GiB to round up to.
	{"bank_below_top", "bank_below_top", guess_128m, guess_128m},
	{"nested_memory_node", "nested_memory_node", guess_128m, 0x50000000},
	{"no_memory_nodes", "no_memory_nodes", guess_128m, guess_128m},

	// With a usable range the lowest usable start wins, whatever the guess.
	{"range_in_bank_guess_in_bank", "range_in_bank", 0x40000000, 0x48200000},
	{"range_in_bank_guess_outside", "range_in_bank", guess_128m, 0x48200000},
	// Nodes named by their full paths: "/chosen" is still /chosen.
	{"range_in_bank_version_3", "range_in_bank_v3", guess_128m, 0x48200000},
	{"range_before_bank", "range_before_bank", guess_128m, 0x40000000},
	{"range_over_two_banks", "range_over_two_banks", 0x80000000, 0x50000000},
	{"range_outside_banks", "range_outside_banks", guess_128m, guess_128m},
	// Without the range the bank would give 0x40000000.
	{"range_size_0", "range_size_0", guess_128m, guess_128m},
	{"range_above_4gib", "range_above_4gib", guess_128m, guess_128m},
	// The second entry would give 0x40000000.
	{"range_first_entry_only", "range_first_entry_only", guess_128m, 0x48000000},
	{"range_shorter_than_entry", "range_shorter_than_entry", guess_128m, 0x40000000},
	// Banks met before /chosen count against its range too; the first bank
	// would keep the guess without it.
	{"range_after_memory_nodes", "range_after_memory_nodes", 0x48000000, 0x64000000},
	// The nested node's range would give 0x48000000.
	{"chosen_below_root_children", "chosen_below_root_children", guess_128m, 0x40000000},

	// Addresses and sizes.
	{"bank_above_4gib", "bank_above_4gib", guess_128m, 0x50000000},
	{"only_bank_above_4gib", "only_bank_above_4gib", guess_128m, guess_128m},
	// The bank's end counts in 64 bits: in 32 it would wrap below the guess.
	{"bank_across_4gib", "bank_across_4gib", 0xf8000000, 0xf8000000},
	{"bank_across_4gib_one_size_cell", "bank_across_4gib_one_size_cell", 0xf8000000, 0xf8000000},
	// The end stops at the top of 64 bits instead of wrapping below the bank.
	{"bank_size_past_64_bits", "bank_size_past_64_bits", 0x48000000, 0x48000000},

	// Which nodes and entries count.
	{"usable_memory_over_reg", "usable_memory_over_reg", 0x40000000, 0x50000000},
	{"memory_nodes_without_banks", "memory_nodes_without_banks", guess_128m, 0x50000000},
	{"other_device_types", "other_device_types", guess_128m, guess_128m},
	{"size_0_entries", "size_0_entries", guess_128m, 0x50000000},
	{"trailing_partial_entry", "trailing_partial_entry", guess_128m, 0x50000000},
};

void PrintTo(const tree_case &c, std::ostream *out)
{
	*out << c.tree << " with guess 0x" << std::hex << c.guess;
}

class ram_start_from_tree : public testing::TestWithParam<tree_case> {};

TEST_P(ram_start_from_tree, gives_expected_address)
{
	const tree_case &c = GetParam();
	EXPECT_EQ(select_ram_start(c.guess, load_tree(c.tree)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(trees, ram_start_from_tree, testing::ValuesIn(tree_cases),
			 [](const testing::TestParamInfo<tree_case> &info) { return std::string(info.param.name); });

// Trees that are not there, not trees, or not readable give the guess; each
// test first shows that the intact tree gives 0x50000000.
class ram_start_from_damaged_tree : public testing::Test {
protected:
	std::vector<uint8_t> tree = load_tree("two_banks_ascending");
	void SetUp() override { ASSERT_EQ(select_ram_start(guess_128m, tree), 0x50000000u); }
};

TEST_F(ram_start_from_damaged_tree, no_tree)
{
	EXPECT_EQ(dt_select_ram_start(guess_128m, nullptr), guess_128m);
}

TEST_F(ram_start_from_damaged_tree, bad_magic)
{
	tree[0] ^= 0x01;
	EXPECT_EQ(select_ram_start(guess_128m, tree), guess_128m);
}

TEST_F(ram_start_from_damaged_tree, tree_off_8_byte_boundary)
{
	EXPECT_EQ(select_ram_start(guess_128m, tree, 4), guess_128m);
	EXPECT_EQ(select_ram_start(guess_128m, tree, 1), guess_128m);
}

// The library loads structure tags as words; on the target an unaligned
// structure block would fault. Here the host reads it well enough to find
// the memory node, so only the alignment rule gives the guess.
TEST_F(ram_start_from_damaged_tree, structure_block_off_word_boundary)
{
	const uint32_t off_struct = fdt_off_dt_struct(tree.data());
	tree.insert(tree.begin() + off_struct, 2, 0);
	put_be32(tree, offsetof(fdt_header, off_dt_struct), off_struct + 2);
	put_be32(tree, offsetof(fdt_header, off_dt_strings), fdt_off_dt_strings(tree.data()) + 2);
	put_be32(tree, offsetof(fdt_header, totalsize), fdt_totalsize(tree.data()) + 2);
	std::vector<uint64_t> copy(tree.size() / 8 + 1);
	std::memcpy(copy.data(), tree.data(), tree.size());
	ASSERT_GE(fdt_path_offset(copy.data(), "/memory@50000000"), 0);

	EXPECT_EQ(select_ram_start(guess_128m, tree), guess_128m);
}

// A property length of -12 brings the library's next tag back to the same
// offset: without a guard the walk would spin for ever.
TEST_F(ram_start_from_damaged_tree, property_length_wraps_to_its_own_tag)
{
	std::vector<uint64_t> copy(tree.size() / 8 + 1);
	std::memcpy(copy.data(), tree.data(), tree.size());
	const int node = fdt_path_offset(copy.data(), "/memory@50000000");
	ASSERT_GE(node, 0);
	const struct fdt_property *reg = fdt_get_property(copy.data(), node, "reg", nullptr);
	ASSERT_NE(reg, nullptr);
	const size_t len_at = reinterpret_cast<const uint8_t *>(&reg->len) - reinterpret_cast<const uint8_t *>(copy.data());
	put_be32(tree, len_at, 0xfffffff4);

	EXPECT_EQ(select_ram_start(guess_128m, tree), guess_128m);
}

TEST(ram_start_from_tree_without_nodes, gives_guess)
{
	std::vector<uint64_t> tree(64);
	ASSERT_EQ(fdt_create(tree.data(), tree.size() * 8), 0);
	ASSERT_EQ(fdt_finish_reservemap(tree.data()), 0);
	ASSERT_EQ(fdt_finish(tree.data()), 0);
	ASSERT_EQ(fdt_check_header(tree.data()), 0);

	EXPECT_EQ(dt_select_ram_start(guess_128m, tree.data()), guess_128m);
}

struct cells_case {
	uint32_t count;
	uint64_t expected;
};

void PrintTo(const cells_case &c, std::ostream *out)
{
	*out << c.count << " cells";
}

class cells_to_u64 : public testing::TestWithParam<cells_case> {};

// The cells sit one byte past a word boundary, as property values of a
// misplaced tree could.
TEST_P(cells_to_u64, reads_big_endian_cells)
{
	const uint8_t bytes[] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44};
	const auto *cells = reinterpret_cast<const fdt32_t *>(bytes + 1);
	EXPECT_EQ(dt_cells_to_u64(cells, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(counts, cells_to_u64,
			 testing::Values(cells_case{0, 0x12345678}, cells_case{1, 0x12345678},
					 cells_case{2, 0x123456789abcdef0}, cells_case{3, 0x123456789abcdef0}));

} // namespace
