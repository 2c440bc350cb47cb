/*
 * Classifies the entries in a first pass that also tracks the longest run of cacheable ones; a
 * second pass lists those outside it, which needs the final window.
 */
#include "section_table.h"

namespace {

const uint32_t entries = 4096;

bool cacheable(uint32_t index, uint32_t word)
{
	uint32_t flags = word & 0xfff;
	return (word >> 20) == index && (flags == 0xc0e || flags == 0xc1e);
}

} // namespace

section_table_summary summarise_section_table(const volatile uint32_t *table)
{
	section_table_summary s{};
	uint32_t run_first = 0, run_length = 0;
	for (uint32_t i = 0; i < entries; i++) {
		uint32_t word = table[i];
		if (word == ((i << 20) | 0xc12)) {
			s.uncached++;
		} else if (cacheable(i, word)) {
			if (s.cacheable == 0)
				s.cacheable_flags = word & 0xfff;
			else if ((word & 0xfff) != s.cacheable_flags)
				s.mixed_flags = true;
			s.cacheable++;
			// A gap since the last cacheable entry starts a new run at i.
			if (run_length == 0 || run_first + run_length != i) {
				run_first = i;
				run_length = 0;
			}
			run_length++;
			// Strictly greater, so the first of equally long runs stays the window.
			if (run_length > s.window_length) {
				s.window_first = run_first;
				s.window_length = run_length;
			}
		} else {
			s.foreign++;
		}
	}
	for (uint32_t i = 0; i < entries; i++) {
		bool in_window = i >= s.window_first && i < s.window_first + s.window_length;
		if (!in_window && cacheable(i, table[i])) {
			// Past four, entries are still counted but their indices are dropped.
			if (s.outside_count < 4)
				s.outside[s.outside_count] = i;
			s.outside_count++;
		}
	}
	return s;
}
