// Arbitrary bytes as the tree that a "dtb=" file gives the stub. The build
// must not crash, hang or read outside the file's bytes; a tree it reports
// built must be a valid tree that walks from its root to its end and holds
// the command line and the memory-map placeholders under /chosen.
#include <libfdt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/device_tree.h"
#include "efi/printer.h"

namespace {

constexpr char cmdline[] = "console=ttyAMA0 root=/dev/vda";

[[noreturn]] void fail(const char *what)
{
	std::fprintf(stderr, "built tree not valid: %s\n", what);
	std::abort();
}

int length_of(const void *tree, int node, const char *name)
{
	int length = -1;
	if (!fdt_getprop(tree, node, name, &length))
		return -1;
	return length;
}

// Node by node from the root until it closes, every node named and every
// property readable with its name; after the root only no-ops, then the
// end tag.
void walk(const void *tree)
{
	int depth = 0, node = 0;
	while (depth >= 0) {
		if (node < 0)
			fail("the nodes end before the root closes");
		if (!fdt_get_name(tree, node, nullptr))
			fail("a node without a name");
		int property;
		fdt_for_each_property_offset(property, tree, node)
		{
			const char *name = nullptr;
			if (!fdt_getprop_by_offset(tree, property, &name, nullptr) || !name)
				fail("a property that cannot be read");
		}
		if (property != -FDT_ERR_NOTFOUND)
			fail("the properties of a node end early");
		node = fdt_next_node(tree, node, &depth);
	}
	int next = node, offset;
	uint32_t tag;
	do {
		offset = next;
		tag = fdt_next_tag(tree, offset, &next);
	} while (tag == FDT_NOP && next > offset);
	if (tag != FDT_END || next != offset + 4)
		fail("something other than the end after the root");
}

void check_built(const uint8_t *built)
{
	if (fdt_check_header(built) != 0 || fdt_version(built) != 17)
		fail("header");
	uint32_t size = fdt_totalsize(built);
	if (size > new_tree_size)
		fail("larger than its block");
	// Only its own bytes: a read past the packed size is caught.
	auto *tree = static_cast<uint8_t *>(std::malloc(size));
	std::memcpy(tree, built, size);
	if (fdt_num_mem_rsv(tree) != 0)
		fail("reservation entries left");
	walk(tree);
	int chosen = fdt_path_offset(tree, "/chosen");
	if (chosen < 0)
		fail("no /chosen");
	int line_length = 0;
	const void *line = fdt_getprop(tree, chosen, "bootargs", &line_length);
	if (!line || line_length != sizeof cmdline || std::memcmp(line, cmdline, sizeof cmdline) != 0)
		fail("bootargs");
	if (length_of(tree, chosen, "vetra,uefi-system-table") != 8 ||
	    length_of(tree, chosen, "vetra,uefi-mmap-start") != 8 ||
	    length_of(tree, chosen, "vetra,uefi-mmap-size") != 4 ||
	    length_of(tree, chosen, "vetra,uefi-mmap-desc-size") != 4 ||
	    length_of(tree, chosen, "vetra,uefi-mmap-desc-ver") != 4)
		fail("memory-map placeholders");
	std::free(tree);
}

} // namespace

// Messages go nowhere: there is no firmware console here.
int32_t stub_log(const char *, ...)
{
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An empty file gives no source at all.
	if (size == 0)
		return 0;
	static auto *tree = static_cast<uint8_t *>(std::malloc(new_tree_size));
	// The file's bytes alone in their block (malloc aligns them as pages
	// would), so that a read past them is caught.
	auto *source = static_cast<uint8_t *>(std::malloc(size));
	std::memcpy(source, data, size);
	if (build_new_device_tree(tree, source, (uint32_t)size, cmdline))
		check_built(tree);
	std::free(source);
	return 0;
}
