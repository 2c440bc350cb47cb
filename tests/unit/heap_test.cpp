// The bump allocator's rules over a heap of known bounds.
#include <gtest/gtest.h>

// Last: on the host it renames malloc and free.
#include "boot/heap.h"

namespace {

class heap : public ::testing::Test {
protected:
	alignas(8) static inline uint8_t memory[256];
	uintptr_t base = reinterpret_cast<uintptr_t>(memory);

	void SetUp() override
	{
		heap_base = base;
		heap_limit = base + sizeof(memory);
		heap_cursor = 0;
		alloc_count = 0;
		heap_exhausted = 0;
	}
};

TEST_F(heap, first_block_starts_at_base_and_blocks_are_8_byte_aligned)
{
	EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(3)), base);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(5)), base + 8);
	EXPECT_EQ(heap_cursor, base + 13);
	EXPECT_EQ(alloc_count, 2);
}

TEST_F(heap, negative_size_fails_and_changes_nothing)
{
	ASSERT_NE(malloc(4), nullptr);
	EXPECT_EQ(malloc(-1), nullptr);
	EXPECT_EQ(malloc(INT32_MIN), nullptr);
	EXPECT_EQ(heap_cursor, base + 4);
	EXPECT_EQ(alloc_count, 1);
}

TEST_F(heap, zero_size_gives_the_rounded_cursor_and_counts_as_a_block)
{
	ASSERT_NE(malloc(1), nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(0)), base + 8);
	EXPECT_EQ(alloc_count, 2);
	EXPECT_EQ(heap_cursor, base + 8);
}

TEST_F(heap, a_block_must_end_below_the_limit)
{
	EXPECT_EQ(malloc(sizeof(memory)), nullptr);
	SetUp();
	EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(sizeof(memory) - 1)), base);
}

struct wrap_case {
	const char *what;
	uintptr_t base;
	uintptr_t limit;
	int32_t kept;	  // the block that stays live across the refusal
	int32_t wrapping; // its end, or its rounded start, passes the top
};

TEST_F(heap, a_block_that_would_wrap_past_the_top_fails_and_moves_nothing)
{
	// Only addresses are handed out; nothing here is written.
	const wrap_case cases[] = {
		{"end wraps, limit at the top", UINTPTR_MAX - 63, UINTPTR_MAX, 8, INT32_MAX},
		{"end wraps, no limit", UINTPTR_MAX - 63, 0, 8, INT32_MAX},
		{"end reaches exactly the top, no limit", UINTPTR_MAX - 63, 0, 8, 56},
		{"rounded start wraps, no limit", UINTPTR_MAX - 15, 0, 9, 0},
	};
	for (const wrap_case &c : cases) {
		SCOPED_TRACE(c.what);
		heap_base = c.base;
		heap_limit = c.limit;
		heap_cursor = 0;
		alloc_count = 0;
		heap_exhausted = 0;
		void *kept = malloc(c.kept);
		ASSERT_EQ(reinterpret_cast<uintptr_t>(kept), c.base);
		const uintptr_t cursor = heap_cursor;
		EXPECT_EQ(malloc(c.wrapping), nullptr);
		EXPECT_EQ(heap_cursor, cursor);
		EXPECT_EQ(alloc_count, 1);
		// The two requests after it get no block below the heap: none at all.
		EXPECT_EQ(malloc(1), nullptr);
		EXPECT_EQ(malloc(0), nullptr);
		EXPECT_EQ(heap_cursor, cursor);
		free(kept);
		EXPECT_EQ(heap_cursor, c.base);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(1)), c.base);
	}
}

TEST_F(heap, after_a_failure_every_request_fails_until_the_reset)
{
	void *kept = malloc(16);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(malloc(sizeof(memory)), nullptr);
	EXPECT_EQ(heap_cursor, base + 16);
	EXPECT_EQ(malloc(8), nullptr);
	free(kept);
	EXPECT_EQ(heap_cursor, base);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(malloc(8)), base);
}

TEST_F(heap, freeing_the_last_block_resets_the_cursor_to_base)
{
	void *a = malloc(10);
	void *b = malloc(20);
	free(a);
	EXPECT_EQ(heap_cursor, base + 36);
	free(b);
	EXPECT_EQ(alloc_count, 0);
	EXPECT_EQ(heap_cursor, base);
}

TEST_F(heap, no_limit_when_the_limit_is_zero)
{
	heap_limit = 0;
	EXPECT_NE(malloc(1 << 20), nullptr);
}

} // namespace
