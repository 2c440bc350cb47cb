// RAM-start check against the boot loader's device tree. Without a usable
// range the guess stands when a memory bank holds it; otherwise the lowest
// usable bank start, rounded up to 2 MiB, wins. Whatever the check cannot
// read gives the guess back: it has no way to report a failure.
//
// One walk over the structure block checks every tag and meets, on the way,
// the root's cell counts, /chosen's usable range and every memory node. A
// node's properties are the first of each name in its own list, as the
// library's lookups by name would find them. Memory nodes before /chosen
// are counted as if there were no range; only when /chosen then brings one
// are those nodes walked again, against it.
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

// A property as the library gives it; no data when the node has none of
// that name. A negative length, from a damaged length field, counts as none.
struct dt_value {
	const void *data;
	int len;

	bool present() const { return data && len >= 0; }
};

// One node as the walk met it: whether it is the root or /chosen, and the
// offsets of the properties the check reads, 0 for none (the root node
// begins there, so no property does). Values are read only for the nodes
// whose properties the check uses.
struct dt_node {
	int offset;
	bool root;
	bool chosen;
	int device_type;
	int usable_memory;
	int reg;
	int address_cells;
	int size_cells;
	int usable_range;
};

dt_value dt_property_value(const void *tree, int property)
{
	dt_value value{nullptr, 0};
	if (property)
		value.data = fdt_getprop_by_offset(tree, property, nullptr, &value.len);
	return value;
}

// The names the check reads, each as the property slot it fills.
enum class dt_name : uint8_t {
	other,
	device_type,
	usable_memory,
	reg,
	address_cells,
	size_cells,
	usable_range,
};

// What each name offset of the strings block was found to name. Trees name
// a few dozen properties hundreds of times, so each offset is looked up and
// compared once. Direct-mapped by offset; a key is the offset plus one, so
// that a zeroed slot holds only the offset 0xffffffff, which the library
// cannot read and which so names nothing.
struct dt_name_cache {
	static constexpr uint32_t slots = 64;
	uint32_t key[slots];
	dt_name name[slots];
};

// The walk over the structure block's tags: the tag at `offset` is read
// ahead into `tag`, `next` and, for a property, `property`. The walk ends
// at the end tag or at the first tag the library cannot read (`live` is
// then false), and is `bad` at a tag it must not pass. While the root (the
// node at offset 0) is open, `depth` is 1 in its own list, 2 in a child's,
// and so on; 0 once it has closed, or when offset 0 holds no node.
struct dt_walk {
	const void *tree;
	int offset;
	uint32_t tag;
	int next;
	const struct fdt_property *property;
	bool live;
	bool bad;
	int depth;
	bool chosen_found;
	dt_name_cache names;
};

// Reads the tag at `offset`. A property length that wraps around past
// 4 GiB passes the library's bounds check with a step of less than the
// property header: back onto its own tag, where the walk would spin for
// ever, or with the header's end outside the structure block. So every tag
// must move the walk forward and every property header must lie inside.
// The library has checked that the tag's whole step lies inside, and its
// length word; a step that holds the header and the length needs no second
// check.
const struct fdt_property *dt_property_header(const dt_walk &walk)
{
	const auto *header = reinterpret_cast<const struct fdt_property *>(
		static_cast<const char *>(walk.tree) + fdt_off_dt_struct(walk.tree) + walk.offset);
	const uint32_t step = static_cast<uint32_t>(walk.next - walk.offset);
	if (step >= sizeof(*header) && fdt32_ld(&header->len) <= step - sizeof(*header))
		return header;
	return static_cast<const struct fdt_property *>(
		fdt_offset_ptr(walk.tree, walk.offset, sizeof(struct fdt_property)));
}

void dt_read_tag(dt_walk &walk)
{
	walk.tag = fdt_next_tag(walk.tree, walk.offset, &walk.next);
	walk.live = walk.tag != FDT_END;
	if (!walk.live)
		return;
	walk.property = nullptr;
	if (walk.next <= walk.offset) {
		walk.bad = true;
		walk.live = false;
		return;
	}
	if (walk.tag == FDT_PROP)
		walk.property = dt_property_header(walk);
	if (walk.tag == FDT_PROP && !walk.property) {
		walk.bad = true;
		walk.live = false;
	}
}

dt_walk dt_walk_from(const void *tree, int offset, bool chosen_found)
{
	dt_walk walk{tree, offset, FDT_END, 0, nullptr, false, false, 0, chosen_found, {}};
	dt_read_tag(walk);
	return walk;
}

void dt_step(dt_walk &walk)
{
	walk.offset = walk.next;
	dt_read_tag(walk);
}

// The name the library's path lookup matches for "/chosen": "chosen", or
// "chosen@" and a unit address. The walk's tag read has found the name's
// NUL inside the structure block. Trees before version 16 store full paths,
// of which the library's lookup matches the last component.
bool dt_is_chosen(const dt_walk &walk)
{
	constexpr int length = sizeof("chosen") - 1;
	const char *name = static_cast<const char *>(
		fdt_offset_ptr(walk.tree, walk.offset + FDT_TAGSIZE, walk.next - walk.offset - FDT_TAGSIZE));
	if (name && fdt_version(walk.tree) < 0x10) {
		name = strrchr(name, '/');
		name = name ? name + 1 : nullptr;
	}
	return name && strncmp(name, "chosen", length) == 0 && (name[length] == '\0' || name[length] == '@');
}

dt_name dt_classify(const char *name)
{
	if (strcmp(name, "device_type") == 0)
		return dt_name::device_type;
	if (strcmp(name, "vetra,usable-memory") == 0)
		return dt_name::usable_memory;
	if (strcmp(name, "reg") == 0)
		return dt_name::reg;
	if (strcmp(name, "#address-cells") == 0)
		return dt_name::address_cells;
	if (strcmp(name, "#size-cells") == 0)
		return dt_name::size_cells;
	if (strcmp(name, "vetra,usable-memory-range") == 0)
		return dt_name::usable_range;
	return dt_name::other;
}

// What the name at `nameoff` names. A name the library cannot read names
// nothing.
dt_name dt_property_name(dt_walk &walk, uint32_t nameoff)
{
	// Fibonacci hashing: the top six bits of the offset times 2^32 / phi.
	static_assert(dt_name_cache::slots == 64, "six bits of hash");
	const uint32_t slot = (nameoff * 0x9e3779b1u) >> 26;
	if (walk.names.key[slot] == nameoff + 1)
		return walk.names.name[slot];
	const char *text = fdt_get_string(walk.tree, static_cast<int>(nameoff), nullptr);
	const dt_name name = text ? dt_classify(text) : dt_name::other;
	walk.names.key[slot] = nameoff + 1;
	walk.names.name[slot] = name;
	return name;
}

int *dt_slot(dt_node &node, dt_name name)
{
	switch (name) {
	case dt_name::device_type: return &node.device_type;
	case dt_name::usable_memory: return &node.usable_memory;
	case dt_name::reg: return &node.reg;
	case dt_name::address_cells: return node.root ? &node.address_cells : nullptr;
	case dt_name::size_cells: return node.root ? &node.size_cells : nullptr;
	case dt_name::usable_range: return node.chosen ? &node.usable_range : nullptr;
	case dt_name::other: break;
	}
	return nullptr;
}

// Keeps the walk's property when it is the node's first of a name the check
// reads.
void dt_note_property(dt_walk &walk, dt_node &node)
{
	int *slot = dt_slot(node, dt_property_name(walk, fdt32_ld(&walk.property->nameoff)));
	if (slot && !*slot)
		*slot = walk.offset;
}

// Walks on to the next node and through its own property list (properties
// and no-ops up to the next other tag); false when the walk has ended.
bool dt_walk_node(dt_walk &walk, dt_node &node)
{
	for (; walk.live && walk.tag != FDT_BEGIN_NODE; dt_step(walk))
		if (walk.tag == FDT_END_NODE && walk.depth > 0)
			walk.depth--;
	if (!walk.live)
		return false;
	node = {};
	node.offset = walk.offset;
	if (walk.offset == 0) {
		node.root = true;
		walk.depth = 1;
	} else if (walk.depth > 0 && ++walk.depth == 2 && !walk.chosen_found) {
		node.chosen = walk.chosen_found = dt_is_chosen(walk);
	}
	for (dt_step(walk); walk.live && (walk.tag == FDT_PROP || walk.tag == FDT_NOP); dt_step(walk))
		if (walk.tag == FDT_PROP)
			dt_note_property(walk, node);
	return !walk.bad;
}

// The first cell of a root cell-count property, or 1 when the property is
// missing or shorter than one cell.
uint32_t dt_root_cells(const dt_value &property)
{
	if (!property.present() || property.len < 4)
		return 1;
	return fdt32_ld(static_cast<const fdt32_t *>(property.data));
}

// What the walk has found so far.
struct dt_ram_scan {
	uint32_t guess;
	uint32_t address_cells;
	uint32_t size_cells;
	bool have_range;
	uint64_t range_start;
	uint64_t range_end;
	// Without a range: some bank holds the guess; `best` is then the
	// lowest bank start, with a range the lowest usable start.
	bool guess_in_bank;
	uint32_t best;
};

// The bank list of a memory node, or none for any other node.
const fdt32_t *dt_memory_banks(const void *tree, const dt_node &node, int *len)
{
	const dt_value type = dt_property_value(tree, node.device_type);
	// Shorter than "memory" with its NUL it cannot match, and strcmp could
	// then read past the property.
	if (!type.present() || type.len < static_cast<int>(sizeof("memory")) ||
	    strcmp(static_cast<const char *>(type.data), "memory") != 0)
		return nullptr;
	dt_value banks = dt_property_value(tree, node.usable_memory);
	if (!banks.present())
		banks = dt_property_value(tree, node.reg);
	if (!banks.present())
		return nullptr;
	*len = banks.len;
	return static_cast<const fdt32_t *>(banks.data);
}

// Counts the banks of a memory node; false for any other node.
bool dt_count_banks(dt_ram_scan &scan, const void *tree, const dt_node &node)
{
	int len;
	const fdt32_t *cells = dt_memory_banks(tree, node, &len);
	if (!cells)
		return false;
	const uint32_t entry_cells = scan.address_cells + scan.size_cells;
	const int entry_bytes = static_cast<int>(entry_cells * 4);
	for (; len >= entry_bytes; cells += entry_cells, len -= entry_bytes) {
		const dt_entry bank = dt_read_entry(cells, scan.address_cells, scan.size_cells);
		// Banks at or above 4 GiB are out of reach.
		if (bank.size == 0 || bank.address > 0xffffffff)
			continue;
		const uint64_t end = dt_entry_end(bank);
		if (scan.have_range) {
			const uint64_t start = bank.address > scan.range_start ? bank.address : scan.range_start;
			const uint64_t stop = end < scan.range_end ? end : scan.range_end;
			if (start < stop && start < scan.best)
				scan.best = static_cast<uint32_t>(start);
		} else {
			if (bank.address <= scan.guess && scan.guess < end)
				scan.guess_in_bank = true;
			if (bank.address < scan.best)
				scan.best = static_cast<uint32_t>(bank.address);
		}
	}
	return true;
}

// Counts again, against the range, the memory nodes from `first` up to
// /chosen: the walk met them before it knew the range.
void dt_recount_banks(dt_ram_scan &scan, const void *tree, int first, int chosen)
{
	scan.best = no_bank;
	dt_walk walk = dt_walk_from(tree, first, true);
	dt_node node;
	while (dt_walk_node(walk, node) && node.offset < chosen)
		dt_count_banks(scan, tree, node);
}

} // namespace

extern "C" uint64_t dt_cells_to_u64(const fdt32_t *cells, uint32_t count)
{
	if (count <= 1)
		return fdt32_ld(cells);
	return static_cast<uint64_t>(fdt32_ld(cells)) << 32 | fdt32_ld(cells + 1);
}

extern "C" uint32_t dt_select_ram_start(uint32_t guess, const void *tree)
{
	// The library needs the tree 8-byte aligned and loads structure tags
	// as whole words, which fault at unaligned addresses while the MMU is
	// off.
	if (!tree || fdt_magic(tree) != FDT_MAGIC || (reinterpret_cast<uintptr_t>(tree) & 7) != 0 ||
	    (fdt_off_dt_struct(tree) & 3) != 0)
		return guess;
	dt_ram_scan scan{guess, 1, 1, false, 0, 0, false, no_bank};
	dt_walk walk = dt_walk_from(tree, 0, false);
	int memory_before_range = -1;
	dt_node node;
	while (dt_walk_node(walk, node)) {
		if (node.root) {
			scan.address_cells = dt_root_cells(dt_property_value(tree, node.address_cells));
			scan.size_cells = dt_root_cells(dt_property_value(tree, node.size_cells));
			// A count of 0 leaves an entry without its address or its size.
			if (scan.address_cells == 0 || scan.address_cells > 2 || scan.size_cells == 0 ||
			    scan.size_cells > 2)
				return guess;
		}
		const dt_value range = dt_property_value(tree, node.usable_range);
		if (range.present() && range.len >= static_cast<int>((scan.address_cells + scan.size_cells) * 4)) {
			const dt_entry entry = dt_read_entry(static_cast<const fdt32_t *>(range.data),
							     scan.address_cells, scan.size_cells);
			if (entry.size == 0 || entry.address > 0xffffffff)
				return guess;
			scan.have_range = true;
			scan.range_start = entry.address;
			scan.range_end = dt_entry_end(entry);
			if (memory_before_range >= 0)
				dt_recount_banks(scan, tree, memory_before_range, node.offset);
		}
		if (dt_count_banks(scan, tree, node) && !scan.have_range && memory_before_range < 0)
			memory_before_range = node.offset;
	}
	if (walk.bad || (!scan.have_range && scan.guess_in_bank))
		return guess;
	if (scan.best == no_bank || scan.best > highest_roundable)
		return guess;
	return ((scan.best - 1) | (ram_start_unit - 1)) + 1;
}
