// The probe's section-table summary on tables shaped like those the enable
// routines build, and on the ways a table can be wrong.
#include <gtest/gtest.h>

#include <vector>

#include "section_table.h"

namespace {

// One entry per MiB of the 4 GiB address space, each mapping its section to itself: entry 0x400 is
// 0x40000c12.
std::vector<uint32_t> uncached_table()
{
	std::vector<uint32_t> t(4096);
	for (uint32_t i = 0; i < 4096; i++)
		t[i] = (i << 20) | 0xc12;
	return t;
}

// first + count must not exceed 4096, as the index is not checked; the highest run used here,
// 0xffe with 2 entries, ends exactly there.
void make_cacheable(std::vector<uint32_t> &t, uint32_t first, uint32_t count, uint32_t flags)
{
	for (uint32_t i = first; i < first + count; i++)
		t[i] = (i << 20) | flags;
}

section_table_summary summarise(const std::vector<uint32_t> &t)
{
	// Only a pointer is passed, so the table must have its full 4096 entries.
	return summarise_section_table(t.data());
}

TEST(ProbeSectionTable, WindowAndTheTwoSectionsAroundTheCode)
{
	auto t = uncached_table();
	make_cacheable(t, 0x400, 256, 0xc0e);
	make_cacheable(t, 0x7f0, 2, 0xc0e);
	auto s = summarise(t);
	EXPECT_EQ(s.uncached, 4096u - 258);
	EXPECT_EQ(s.cacheable, 258u);
	EXPECT_EQ(s.foreign, 0u);
	EXPECT_EQ(s.cacheable_flags, 0xc0eu);
	EXPECT_FALSE(s.mixed_flags);
	EXPECT_EQ(s.window_first, 0x400u);
	EXPECT_EQ(s.window_length, 256u);
	ASSERT_EQ(s.outside_count, 2u);
	EXPECT_EQ(s.outside[0], 0x7f0u);
	EXPECT_EQ(s.outside[1], 0x7f1u);
}

TEST(ProbeSectionTable, CodeInsideTheWindowLeavesNothingOutside)
{
	auto t = uncached_table();
	make_cacheable(t, 0x800, 256, 0xc1e);
	auto s = summarise(t);
	EXPECT_EQ(s.window_first, 0x800u);
	EXPECT_EQ(s.window_length, 256u);
	EXPECT_EQ(s.outside_count, 0u);
	EXPECT_EQ(s.cacheable_flags, 0xc1eu);
}

TEST(ProbeSectionTable, EntriesThatAreNotTheFlatPatterns)
{
	struct {
		const char *what;
		uint32_t index, word;
	} cases[] = {
		{"not flat", 5, (6u << 20) | 0xc12},
		{"cacheable but mapped elsewhere", 7, (8u << 20) | 0xc0e},
		{"wrong access bits", 9, (9u << 20) | 0x412},
		{"page-table descriptor", 10, 0x40000001},
		{"fault entry", 11, 0},
	};
	for (const auto &c : cases) {
		auto t = uncached_table();
		// One bad word in a fresh table each time, so exactly one entry leaves the uncached count:
		// 4096 - 1 = 4095.
		t[c.index] = c.word;
		auto s = summarise(t);
		EXPECT_EQ(s.foreign, 1u) << c.what;
		EXPECT_EQ(s.uncached, 4095u) << c.what;
		EXPECT_EQ(s.cacheable, 0u) << c.what;
	}
}

TEST(ProbeSectionTable, MixedCacheableFlagsAreFlagged)
{
	auto t = uncached_table();
	make_cacheable(t, 0x100, 256, 0xc0e);
	// Lies in the middle of the run 0x100 to 0x1ff. The length must stay 256: other flags are
	// reported but do not split the window.
	t[0x180] = (0x180u << 20) | 0xc1e;
	auto s = summarise(t);
	EXPECT_TRUE(s.mixed_flags);
	EXPECT_EQ(s.window_length, 256u);
}

TEST(ProbeSectionTable, LongestRunIsTheWindowAndEveryOtherRunIsOutside)
{
	auto t = uncached_table();
	make_cacheable(t, 0x010, 3, 0xc0e);
	make_cacheable(t, 0x200, 256, 0xc0e);
	// This run ends with the table's last entry, so it must be counted without an uncached entry
	// after it.
	make_cacheable(t, 0xffe, 2, 0xc0e);
	auto s = summarise(t);
	EXPECT_EQ(s.window_first, 0x200u);
	EXPECT_EQ(s.outside_count, 5u);
	EXPECT_EQ(s.outside[0], 0x010u);
	// Entries 0x010 to 0x012 take places 0 to 2, so the second outside run starts at 3; together
	// they make 3 + 2 = 5.
	EXPECT_EQ(s.outside[3], 0xffeu);
}

} // namespace
