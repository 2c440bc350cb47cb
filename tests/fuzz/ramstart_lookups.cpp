/*
 * Derives the start of RAM from the root's cell counts, an optional range under /chosen and the
 * memory nodes. The guess comes back unchanged whenever these yield nothing usable. The tree must
 * pass walkable() before a property is looked up, and the cell counts must be known before an
 * address is decoded. Addresses are compared as 64-bit values, so regions reaching past 4 GiB
 * still compare correctly.
 */
#include "ramstart_lookups.h"

#include <libfdt.h>

#include <cstring>

namespace {

uint64_t cells_value(const fdt32_t *cells, uint32_t count)
{
	return count == 1 ? fdt32_ld(cells) : static_cast<uint64_t>(fdt32_ld(cells)) << 32 | fdt32_ld(cells + 1);
}

// A failed path lookup arrives as a negative node and gives null with *len unwritten, so callers
// test the pointer before the length.
const void *property(const void *tree, int node, const char *name, int *len)
{
	const void *value = node >= 0 ? fdt_getprop(tree, node, name, len) : nullptr;
	return value && *len >= 0 ? value : nullptr;
}

uint32_t root_cells(const void *tree, const char *name)
{
	int len;
	const void *value = property(tree, fdt_path_offset(tree, "/"), name, &len);
	// A missing or short property counts as one cell.
	return value && len >= 4 ? fdt32_ld(static_cast<const fdt32_t *>(value)) : 1;
}

// Saturates, since a wrapped end would lie below its start and make the region look empty.
uint64_t end_of(uint64_t address, uint64_t size)
{
	return size > ~uint64_t{0} - address ? ~uint64_t{0} : address + size;
}

bool walkable(const void *tree)
{
	if ((reinterpret_cast<uintptr_t>(tree) & 7) != 0 || (fdt_off_dt_struct(tree) & 3) != 0)
		return false;
	int offset = 0;
	int next;
	uint32_t tag;
	while ((tag = fdt_next_tag(tree, offset, &next)) != FDT_END) {
		if (next <= offset || (tag == FDT_PROP && !fdt_offset_ptr(tree, offset, sizeof(struct fdt_property))))
			return false;
		offset = next;
	}
	return true;
}

} // namespace

uint32_t ram_start_by_lookups(uint32_t guess, const void *tree)
{
	if (!tree || fdt_magic(tree) != FDT_MAGIC || !walkable(tree))
		return guess;
	const uint32_t ac = root_cells(tree, "#address-cells");
	const uint32_t sc = root_cells(tree, "#size-cells");
	if (ac == 0 || ac > 2 || sc == 0 || sc > 2)
		return guess;
	const int entry = static_cast<int>((ac + sc) * 4);

	bool ranged = false;
	uint64_t range_start = 0;
	uint64_t range_end = 0;
	int len;
	const auto *range = static_cast<const fdt32_t *>(
		property(tree, fdt_path_offset(tree, "/chosen"), "vetra,usable-memory-range", &len));
	if (range && len >= entry) {
		range_start = cells_value(range, ac);
		const uint64_t size = cells_value(range + ac, sc);
		if (size == 0 || range_start > 0xffffffff)
			return guess;
		ranged = true;
		range_end = end_of(range_start, size);
	}

	uint32_t best = 0xffffffff;
	for (int node = fdt_next_node(tree, -1, nullptr); node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		const auto *type = static_cast<const char *>(property(tree, node, "device_type", &len));
		// Seven bytes are "memory" with its NUL; strcmp decides by the seventh, so an unterminated
		// value is not overrun.
		if (!type || len < 7 || std::strcmp(type, "memory") != 0)
			continue;
		auto *cells = static_cast<const fdt32_t *>(property(tree, node, "vetra,usable-memory", &len));
		// A present but empty override still hides reg.
		if (!cells)
			cells = static_cast<const fdt32_t *>(property(tree, node, "reg", &len));
		for (; cells && len >= entry; cells += ac + sc, len -= entry) {
			const uint64_t base = cells_value(cells, ac);
			const uint64_t size = cells_value(cells + ac, sc);
			if (size == 0 || base > 0xffffffff)
				continue;
			const uint64_t end = end_of(base, size);
			if (!ranged && base <= guess && guess < end)
				return guess;
			const uint64_t start = ranged && range_start > base ? range_start : base;
			// The region counts only if its overlap with the range is not empty.
			if ((!ranged || start < (end < range_end ? end : range_end)) && start < best)
				best = static_cast<uint32_t>(start);
		}
	}
	// Above 0xffe00000 the rounding would wrap to 0.
	if (best == 0xffffffff || best > 0xffe00000)
		return guess;
	// Rounds up to 2 MiB: 0x40008000 gives 0x40200000, while 0x40000000 stays.
	return ((best - 1) | 0x1fffff) + 1;
}
