#include "efi/device_tree.h"

#include <libfdt.h>

#include "efi/c_routines.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

constexpr uint32_t placeholder_bytes = 0xffffffff;

uint32_t to_be32(uint32_t value)
{
	return cpu_to_fdt32(value);
}

// A property whose header lies inside the structure block and whose name
// ends inside the strings block. The library bounds names by the strings
// block's size only in version 17, but the copy is a version-17 tree.
bool property_readable(const void *tree, int offset)
{
	auto *property =
		static_cast<const struct fdt_property *>(fdt_offset_ptr(tree, offset, sizeof(struct fdt_property)));
	if (!property)
		return false;
	uint32_t name = fdt32_ld(&property->nameoff);
	uint32_t strings = fdt_size_dt_strings(tree);
	const char *block = static_cast<const char *>(tree) + fdt_off_dt_strings(tree);
	return name < strings && memchr(block + name, 0, strings - name);
}

// The library walks the structure block tag by tag and trusts every
// property length: one that wraps past 4 GiB steps back onto its own tag
// (the walk never ends) or leaves the property header outside the block.
// It copies the reservation block up to its terminating entry, which must
// lie inside the tree (a count it cannot find becomes a negative copy
// size), and it copies a structure that ends early or nests wrongly as it
// is, for the kernel to stumble on. A tree from a file or the firmware must
// end its reservations, and its structure must lead from the root node to
// the end tag: every tag further on, every node closed, every property
// readable, nothing but no-ops after the root.
bool walkable(const void *tree)
{
	if (fdt_num_mem_rsv(tree) < 0)
		return false;
	int offset = 0, next, depth = 0;
	uint32_t tag = fdt_next_tag(tree, offset, &next);
	if (tag != FDT_BEGIN_NODE)
		return false;
	while (tag != FDT_END) {
		if (next <= offset)
			return false;
		if (tag == FDT_BEGIN_NODE && depth == 0 && offset != 0)
			return false;
		if (tag == FDT_BEGIN_NODE)
			depth++;
		if (tag == FDT_END_NODE && --depth < 0)
			return false;
		if (tag == FDT_PROP && (depth == 0 || !property_readable(tree, offset)))
			return false;
		offset = next;
		tag = fdt_next_tag(tree, offset, &next);
	}
	return next > offset && depth == 0;
}

bool copy_source(void *tree, const void *source, uint32_t source_size)
{
	// A file shorter than a header holds no header to check.
	bool header_inside = source_size == 0 || source_size >= sizeof(struct fdt_header);
	if (!header_inside || fdt_check_header(source) != 0) {
		stub_log(LOG_ERROR "ERROR: Device Tree header not valid!\n");
		return false;
	}
	if (source_size != 0 && source_size < fdt_totalsize(source)) {
		stub_log(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
		return false;
	}
	return walkable(source) && fdt_open_into(source, tree, new_tree_size) == 0;
}

bool create_empty(void *tree)
{
	if (fdt_create_empty_tree(tree, new_tree_size) != 0)
		return false;
	int root = fdt_path_offset(tree, "/");
	fdt32_t two = to_be32(2);
	fdt_setprop(tree, root, "#address-cells", &two, sizeof two);
	fdt_setprop(tree, root, "#size-cells", &two, sizeof two);
	return true;
}

void remove_reservations(void *tree)
{
	for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; i--)
		fdt_del_mem_rsv(tree, i);
}

// The system table's address and the four values that the exit fills in
// place once the final memory map is known.
bool set_chosen_values(void *tree, int chosen)
{
	fdt32_t table[2] = {0, to_be32((uint32_t)(uintptr_t)system_table)};
	fdt32_t unknown[2] = {placeholder_bytes, placeholder_bytes};
	return fdt_setprop(tree, chosen, "vetra,uefi-system-table", table, sizeof table) == 0 &&
	       fdt_setprop(tree, chosen, "vetra,uefi-mmap-start", unknown, sizeof unknown) == 0 &&
	       fdt_setprop(tree, chosen, "vetra,uefi-mmap-size", unknown, sizeof unknown[0]) == 0 &&
	       fdt_setprop(tree, chosen, "vetra,uefi-mmap-desc-size", unknown, sizeof unknown[0]) == 0 &&
	       fdt_setprop(tree, chosen, "vetra,uefi-mmap-desc-ver", unknown, sizeof unknown[0]) == 0;
}

} // namespace

uint32_t load_be32(const void *p)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

void *find_firmware_fdt(uint32_t *size)
{
	void *tree = find_config_table(EFI_DTB_TABLE_GUID);
	if (!tree)
		return nullptr;
	if (fdt_check_header(tree) != 0) {
		stub_log(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
		return nullptr;
	}
	*size = load_be32(static_cast<uint8_t *>(tree) + 4);
	return tree;
}

bool build_new_device_tree(void *tree, const void *source, uint32_t source_size, const char *cmdline)
{
	if (source ? !copy_source(tree, source, source_size) : !create_empty(tree))
		return false;
	remove_reservations(tree);
	int chosen = fdt_subnode_offset(tree, 0, "chosen");
	if (chosen < 0)
		chosen = fdt_add_subnode(tree, 0, "chosen");
	if (chosen < 0)
		return false;
	if (cmdline && cmdline[0] &&
	    fdt_setprop(tree, chosen, "bootargs", cmdline, (int)strlen(cmdline) + 1) != 0)
		return false;
	// Setting a property may move the node: look it up again.
	chosen = fdt_subnode_offset(tree, 0, "chosen");
	if (!set_chosen_values(tree, chosen))
		return false;
	fdt_pack(tree);
	return true;
}
