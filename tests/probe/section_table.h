// A summary of a first-level translation table of 4096 section entries, in
// terms scenarios can compare exactly: entries holding the flat uncached
// pattern (i << 20) | 0xc12, entries holding a flat cacheable pattern
// (0xc0e or 0xc1e), the longest run of cacheable entries (the window), the
// cacheable entries outside it, and everything else.
#pragma once

#include <stdint.h>

struct section_table_summary {
	uint32_t uncached;
	uint32_t cacheable;
	uint32_t foreign;
	uint32_t cacheable_flags; // low 12 bits shared by every cacheable entry
	bool mixed_flags;
	uint32_t window_first;
	uint32_t window_length;
	uint32_t outside[4];
	uint32_t outside_count; // may exceed the four indices kept
};

section_table_summary summarise_section_table(const volatile uint32_t *table);
