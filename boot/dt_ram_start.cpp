// RAM-start check against the boot loader's device tree. Without a usable
// range the guess stands when a memory bank holds it; otherwise the lowest
// usable bank start, rounded up to 2 MiB, wins. Whatever the check cannot
// read gives the guess back: it has no way to report a failure.
#include "dt_ram_start.h"

#include <libfdt.h>

namespace {

constexpr uint32_t no_bank = 0xffffffff;
constexpr uint32_t ram_start_unit = 0x200000;
// Bank starts above this have no 2 MiB boundary left below 4 GiB.
constexpr uint32_t highest_roundable = 0xffe00000;

// One entry of a bank list: all address cells, the size cells.
struct dt_entry {
	uint64_t address;
	uint64_t size;
};

dt_entry dt_read_entry(const fdt32_t *cells, uint32_t address_cells, uint32_t size_cells)
{
	return {dt_cells_to_u64(cells, address_cells),
		dt_cells_to_u64(cells + address_cells, size_cells)};
}

// A size that would carry past 64 bits ends the bank at the top instead.
uint64_t dt_entry_end(const dt_entry &entry)
{
	const uint64_t room = ~uint64_t{0} - entry.address;
	return entry.size > room ? ~uint64_t{0} : entry.address + entry.size;
}

// A property's value, or none when the library reports an error, also the
// negative length it gives for a damaged length field.
const void *dt_property(const void *tree, int node, const char *name, int *len)
{
	const void *value = fdt_getprop(tree, node, name, len);
	return value && *len >= 0 ? value : nullptr;
}

// The bank list of a memory node, or none for any other node.
const fdt32_t *dt_memory_banks(const void *tree, int node, int *len)
{
	int type_len;
	const char *type = static_cast<const char *>(dt_property(tree, node, "device_type", &type_len));
	// Shorter than "memory" with its NUL it cannot match, and strcmp could
	// then read past the property.
	if (!type || type_len < static_cast<int>(sizeof("memory")) || strcmp(type, "memory") != 0)
		return nullptr;
	const void *banks = dt_property(tree, node, "vetra,usable-memory", len);
	if (!banks)
		banks = dt_property(tree, node, "reg", len);
	return static_cast<const fdt32_t *>(banks);
}

// Whether the library can walk the tree on this processor. It needs the
// tree 8-byte aligned and loads structure tags as whole words, which fault
// at unaligned addresses while the MMU is off. A property length that wraps
// around past 4 GiB passes its bounds check with a step of less than the
// property header: back onto its own tag, where the walk would spin for
// ever, or with the header's end outside the structure block. So every tag
// must move the walk forward and every property header must lie inside.
bool dt_walkable(const void *tree)
{
	if ((reinterpret_cast<uintptr_t>(tree) & 7) != 0 || (fdt_off_dt_struct(tree) & 3) != 0)
		return false;
	int offset = 0;
	int next;
	uint32_t tag;
	while ((tag = fdt_next_tag(tree, offset, &next)) != FDT_END) {
		if (next <= offset)
			return false;
		if (tag == FDT_PROP && !fdt_offset_ptr(tree, offset, sizeof(struct fdt_property)))
			return false;
		offset = next;
	}
	return true;
}

} // namespace

extern "C" uint64_t dt_cells_to_u64(const fdt32_t *cells, uint32_t count)
{
	if (count <= 1)
		return fdt32_ld(cells);
	return static_cast<uint64_t>(fdt32_ld(cells)) << 32 | fdt32_ld(cells + 1);
}

extern "C" uint32_t dt_root_cells(const void *tree, const char *name)
{
	const int root = fdt_path_offset(tree, "/");
	int len;
	const void *value = root >= 0 ? dt_property(tree, root, name, &len) : nullptr;
	if (!value || len < 4)
		return 1;
	return fdt32_ld(static_cast<const fdt32_t *>(value));
}

extern "C" uint32_t dt_select_ram_start(uint32_t guess, const void *tree)
{
	if (!tree || fdt_magic(tree) != FDT_MAGIC || !dt_walkable(tree))
		return guess;
	const uint32_t address_cells = dt_root_cells(tree, "#address-cells");
	const uint32_t size_cells = dt_root_cells(tree, "#size-cells");
	// A count of 0 leaves an entry without its address or its size.
	if (address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2)
		return guess;
	const uint32_t entry_cells = address_cells + size_cells;
	const int entry_bytes = static_cast<int>(entry_cells * 4);

	bool have_range = false;
	uint64_t range_start = 0;
	uint64_t range_end = 0;
	const int chosen = fdt_path_offset(tree, "/chosen");
	int len;
	const void *range = chosen >= 0 ? dt_property(tree, chosen, "vetra,usable-memory-range", &len) : nullptr;
	if (range && len >= entry_bytes) {
		const dt_entry entry = dt_read_entry(static_cast<const fdt32_t *>(range), address_cells, size_cells);
		if (entry.size == 0 || entry.address > 0xffffffff)
			return guess;
		have_range = true;
		range_start = entry.address;
		range_end = dt_entry_end(entry);
	}

	int node = fdt_next_node(tree, -1, nullptr);
	if (node < 0)
		return guess;
	uint32_t best = no_bank;
	for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
		const fdt32_t *cells = dt_memory_banks(tree, node, &len);
		if (!cells)
			continue;
		for (; len >= entry_bytes; cells += entry_cells, len -= entry_bytes) {
			const dt_entry bank = dt_read_entry(cells, address_cells, size_cells);
			// Banks at or above 4 GiB are out of reach.
			if (bank.size == 0 || bank.address > 0xffffffff)
				continue;
			const uint64_t end = dt_entry_end(bank);
			if (have_range) {
				const uint64_t start = bank.address > range_start ? bank.address : range_start;
				const uint64_t stop = end < range_end ? end : range_end;
				if (start < stop && start < best)
					best = static_cast<uint32_t>(start);
			} else {
				if (bank.address <= guess && guess < end)
					return guess;
				if (bank.address < best)
					best = static_cast<uint32_t>(bank.address);
			}
		}
	}
	if (best == no_bank || best > highest_roundable)
		return guess;
	return ((best - 1) | (ram_start_unit - 1)) + 1;
}
