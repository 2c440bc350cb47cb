// The tree the kernel gets: built from a source tree or empty, with the
// command line, the system table and the memory-map placeholders under
// /chosen; and the firmware's tree as a source.
#include <libfdt.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/device_tree.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "firmware_path.h"

namespace {

using fake::bytes;
using firmware_path::be32;
using firmware_path::be64;
using firmware_path::make_tree;
using firmware_path::node;
using firmware_path::property_of;
using firmware_path::text;
using firmware_path::tree_spec;

constexpr size_t two_mib = 0x200000;
const bytes unknown4(4, 0xff);
const bytes unknown8(8, 0xff);

// Bytes at an 8-byte aligned address, as libfdt wants a tree.
struct aligned_bytes {
	std::vector<uint64_t> words;
	size_t size;

	explicit aligned_bytes(const bytes &b) : words((b.size() + 7) / 8), size(b.size())
	{
		std::memcpy(words.data(), b.data(), b.size());
	}
	uint8_t *data() { return (uint8_t *)words.data(); }
};

// A board's tree: memory, a console and a /chosen with its own bootargs.
tree_spec board(std::vector<std::pair<uint64_t, uint64_t>> reservations = {})
{
	return {reservations,
		{{"#address-cells", be32(1)}, {"#size-cells", be32(1)}, {"model", text("vetra-board")}},
		{{"memory@40000000", {{"device_type", text("memory")}, {"reg", bytes{0x40, 0, 0, 0, 0x40, 0, 0, 0}}}},
		 {"chosen", {{"bootargs", text("root=/dev/vda")}, {"stdout-path", text("/pl011@9000000")}}}}};
}

// The struct-block offset of a property, for damaging it.
int property_offset(const void *tree, const char *path, const char *name)
{
	int node = fdt_path_offset(tree, path);
	int offset;
	fdt_for_each_property_offset(offset, tree, node)
	{
		const char *found;
		fdt_getprop_by_offset(tree, offset, &found, nullptr);
		if (found && std::strcmp(found, name) == 0)
			return offset;
	}
	ADD_FAILURE() << "no " << name << " in " << path;
	return 0;
}

void put_be32(uint8_t *at, uint32_t value)
{
	bytes b = be32(value);
	std::memcpy(at, b.data(), 4);
}

class device_tree : public fake::firmware_test {
protected:
	std::vector<uint64_t> new_tree = std::vector<uint64_t>(two_mib / 8, 0x5a5a5a5a5a5a5a5aull);
	void *tree() { return new_tree.data(); }

	bool build(aligned_bytes *source, const char *cmdline, uint32_t source_size)
	{
		return build_new_device_tree(tree(), source ? source->data() : nullptr, source_size, cmdline);
	}
	bool build(aligned_bytes *source, const char *cmdline)
	{
		return build(source, cmdline, source ? (uint32_t)source->size : 0);
	}

	// /chosen holds the system table and the four placeholders.
	void expect_chosen_values()
	{
		EXPECT_EQ(property_of(tree(), "/chosen", "vetra,uefi-system-table"),
			  be64((uint64_t)(uintptr_t)system_table));
		EXPECT_EQ(property_of(tree(), "/chosen", "vetra,uefi-mmap-start"), unknown8);
		EXPECT_EQ(property_of(tree(), "/chosen", "vetra,uefi-mmap-size"), unknown4);
		EXPECT_EQ(property_of(tree(), "/chosen", "vetra,uefi-mmap-desc-size"), unknown4);
		EXPECT_EQ(property_of(tree(), "/chosen", "vetra,uefi-mmap-desc-ver"), unknown4);
	}

	void expect_packed_valid()
	{
		ASSERT_EQ(fdt_check_header(tree()), 0);
		EXPECT_EQ(fdt_version(tree()), 17u);
		EXPECT_LT(fdt_totalsize(tree()), two_mib) << "not packed";
		EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
	}
};

TEST_F(device_tree, empty_tree_gets_two_root_cells_and_a_full_chosen)
{
	ASSERT_TRUE(build(nullptr, "console=ttyAMA0 quiet"));
	expect_packed_valid();
	EXPECT_EQ(property_of(tree(), "/", "#address-cells"), be32(2));
	EXPECT_EQ(property_of(tree(), "/", "#size-cells"), be32(2));
	EXPECT_EQ(property_of(tree(), "/chosen", "bootargs"), text("console=ttyAMA0 quiet"));
	expect_chosen_values();
	EXPECT_EQ(fw.console(), "");
	// Nothing is asked of the firmware.
	EXPECT_EQ(fw.names(), std::vector<std::string>{});
}

struct bootargs_case {
	const char *what;
	const char *cmdline;
	bool source_has_bootargs;
	std::optional<bytes> bootargs;
};

TEST_F(device_tree, bootargs_written_only_for_a_command_line_that_is_not_empty)
{
	const bootargs_case cases[] = {
		{"quiet", "quiet", true, bytes{'q', 'u', 'i', 'e', 't', 0}},
		{"replaces the source's", "console=ttyAMA0 root=/dev/vda2", true, text("console=ttyAMA0 root=/dev/vda2")},
		{"empty keeps the source's", "", true, text("root=/dev/vda")},
		{"none keeps the source's", nullptr, true, text("root=/dev/vda")},
		{"empty writes none", "", false, std::nullopt},
	};
	for (const bootargs_case &c : cases) {
		SCOPED_TRACE(c.what);
		tree_spec spec = board();
		if (!c.source_has_bootargs)
			spec.children[1].properties.erase(spec.children[1].properties.begin());
		aligned_bytes source(make_tree(spec));
		ASSERT_TRUE(build(&source, c.cmdline));
		expect_packed_valid();
		EXPECT_EQ(property_of(tree(), "/chosen", "bootargs"), c.bootargs);
		expect_chosen_values();
	}
}

TEST_F(device_tree, source_content_is_kept_and_its_reservations_removed)
{
	aligned_bytes source(make_tree(board({{0x48000000, 0x1000}, {0x49000000, 0x200000}, {0x4a000000, 0x10}})));
	ASSERT_EQ(fdt_num_mem_rsv(source.data()), 3);
	ASSERT_TRUE(build(&source, "console=ttyAMA0"));
	expect_packed_valid();
	EXPECT_EQ(property_of(tree(), "/", "model"), text("vetra-board"));
	EXPECT_EQ(property_of(tree(), "/", "#address-cells"), be32(1));
	EXPECT_EQ(property_of(tree(), "/memory@40000000", "reg"), (bytes{0x40, 0, 0, 0, 0x40, 0, 0, 0}));
	EXPECT_EQ(property_of(tree(), "/chosen", "stdout-path"), text("/pl011@9000000"));
	expect_chosen_values();
	// The source itself is only read.
	EXPECT_EQ(fdt_num_mem_rsv(source.data()), 3);
}

TEST_F(device_tree, chosen_is_created_when_the_source_has_none_and_stale_values_are_replaced)
{
	tree_spec without = board();
	without.children.pop_back();
	tree_spec stale = board();
	stale.children[1].properties.push_back({"vetra,uefi-system-table", be32(0x1234)});
	stale.children[1].properties.push_back({"vetra,uefi-mmap-size", be64(0x5678)});
	stale.children[1].properties.push_back({"vetra,uefi-mmap-desc-ver", bytes{}});
	for (const tree_spec &spec : {without, stale}) {
		aligned_bytes source(make_tree(spec));
		ASSERT_TRUE(build(&source, "quiet"));
		expect_packed_valid();
		EXPECT_GT(fdt_subnode_offset(tree(), 0, "chosen"), 0);
		expect_chosen_values();
	}
}

TEST_F(device_tree, size_of_the_source_is_checked_against_its_header)
{
	bytes made = make_tree(board());
	uint32_t totalsize = (uint32_t)made.size();
	struct size_case {
		uint32_t given;
		bool built;
	};
	// 0: the firmware's tree, whose size is its header's.
	const size_case cases[] = {{totalsize - 1, false}, {totalsize, true}, {totalsize + 100, true}, {0, true}};
	for (const size_case &c : cases) {
		SCOPED_TRACE("source of " + std::to_string(c.given) + " bytes");
		bytes padded = made;
		padded.resize(totalsize + 100, 0xee);
		aligned_bytes source(padded);
		fw.clear_console();
		EXPECT_EQ(build(&source, "quiet", c.given), c.built);
		EXPECT_EQ(fw.console(), c.built ? "" : "EFI stub: ERROR: Truncated device tree! foo!\n");
	}
}

TEST_F(device_tree, source_that_is_not_a_tree_is_refused_by_its_header)
{
	bytes good = make_tree(board());
	bytes bad_magic = good;
	bad_magic[0] = 0xde;
	bytes bad_version = good;
	put_be32(bad_version.data() + 20, 1);
	bytes strings_outside = good;
	put_be32(strings_outside.data() + 32, 0x10000);
	for (const bytes &b : {bad_magic, bad_version, strings_outside, bytes(64, 0)}) {
		aligned_bytes source(b);
		fw.clear_console();
		EXPECT_FALSE(build(&source, "quiet"));
		EXPECT_EQ(fw.console(), "EFI stub: ERROR: Device Tree header not valid!\n");
	}
	// A file shorter than a header: what follows it is no part of it.
	for (uint32_t size : {1u, 4u, 39u}) {
		SCOPED_TRACE("a file of " + std::to_string(size) + " bytes");
		aligned_bytes source(good);
		fw.clear_console();
		EXPECT_FALSE(build(&source, "quiet", size));
		EXPECT_EQ(fw.console(), "EFI stub: ERROR: Device Tree header not valid!\n");
	}
}

TEST_F(device_tree, source_larger_than_the_new_tree_is_refused)
{
	tree_spec spec = board();
	spec.root.push_back({"blob", bytes(two_mib, 0x11)});
	aligned_bytes source(make_tree(spec));
	EXPECT_FALSE(build(&source, "quiet"));
	// The caller reports it.
	EXPECT_EQ(fw.console(), "");
}

// A source without /chosen that leaves exactly `room` bytes free in the new
// tree once copied: a filler property takes the rest, a name of one to four
// letters evens the strings out to the filler's 4-byte steps.
bytes source_with_room(uint32_t room)
{
	for (size_t letters = 1; letters <= 4; letters++) {
		tree_spec spec = {{}, {{"model", text("vetra-board")}, {std::string(letters, 't'), {}}, {"filler", {}}}, {}};
		uint32_t without = (uint32_t)make_tree(spec).size();
		uint32_t filler = (uint32_t)two_mib - room - without;
		if (filler % 4)
			continue;
		spec.root.back().value = bytes(filler, 0x77);
		bytes made = make_tree(spec);
		EXPECT_EQ(made.size(), two_mib - room);
		return made;
	}
	ADD_FAILURE() << "no source leaves " << room << " bytes";
	return {};
}

// Every write into the copy that can run out of room ends the build:
// /chosen needs 16 bytes, "bootargs" with a 15-letter line 37, the system
// table and the four placeholders 206.
TEST_F(device_tree, copy_without_room_for_what_the_stub_writes_is_refused)
{
	const std::string long_line(600, 'x');
	struct room_case {
		const char *what;
		uint32_t room;
		const char *cmdline;
		bool built;
	};
	const room_case cases[] = {
		{"no room for /chosen", 15, "console=ttyAMA0", false},
		{"no room for bootargs", 16 + 36, "console=ttyAMA0", false},
		{"no room for the last placeholder", 16 + 37 + 205, "console=ttyAMA0", false},
		{"room for everything", 16 + 37 + 206, "console=ttyAMA0", true},
		{"no room for a long bootargs, room for the rest", 16 + 300, long_line.c_str(), false},
	};
	for (const room_case &c : cases) {
		SCOPED_TRACE(c.what);
		aligned_bytes source(source_with_room(c.room));
		EXPECT_EQ(build(&source, c.cmdline), c.built);
		EXPECT_EQ(fw.console(), "");
		if (c.built) {
			// Full to its last byte.
			ASSERT_EQ(fdt_check_header(tree()), 0);
			EXPECT_EQ(fdt_totalsize(tree()), two_mib);
			expect_chosen_values();
		}
	}
}

// The offset of a tag in the structure block, found by walking it.
int tag_offset(const void *tree, uint32_t wanted, int nth_from_end)
{
	std::vector<int> found;
	int offset = 0, next = 0;
	uint32_t tag;
	while ((tag = fdt_next_tag(tree, offset, &next)) != FDT_END) {
		if (tag == wanted)
			found.push_back(offset);
		offset = next;
	}
	return found[found.size() - 1 - nth_from_end];
}

// Two top-level nodes, as a sequential writer lets one make them.
bytes two_roots()
{
	bytes buffer(4096);
	void *tree = buffer.data();
	fdt_create(tree, (int)buffer.size());
	fdt_finish_reservemap(tree);
	fdt_begin_node(tree, "");
	fdt_property_string(tree, "model", "vetra-board");
	fdt_end_node(tree);
	fdt_begin_node(tree, "second");
	fdt_end_node(tree);
	fdt_finish(tree);
	buffer.resize(fdt_totalsize(tree));
	return buffer;
}

struct damage {
	const char *what;
	void (*apply)(bytes &tree);
};

uint8_t *structure_of(bytes &tree)
{
	return tree.data() + fdt_off_dt_struct(tree.data());
}

void set_stdout_path_length(bytes &tree, uint32_t length)
{
	put_be32(structure_of(tree) + property_offset(tree.data(), "/chosen", "stdout-path") + 4, length);
}

// Sources whose header is sound but whose blocks would make the library
// loop, read outside the tree or copy a tree the kernel cannot walk.
const damage damages[] = {
	{"length steps back onto its own tag", [](bytes &t) { set_stdout_path_length(t, 0xfffffff4); }},
	{"length steps back before its tag", [](bytes &t) { set_stdout_path_length(t, 0xffffffe0); }},
	{"length past the end of the block", [](bytes &t) { set_stdout_path_length(t, 0x1000); }},
	{"property header past the end of the block",
	 [](bytes &t) {
		 set_stdout_path_length(t, 0xfffffffc);
		 put_be32(t.data() + 36, (uint32_t)property_offset(t.data(), "/chosen", "stdout-path") + 8);
	 }},
	{"unknown tag",
	 [](bytes &t) { put_be32(structure_of(t) + property_offset(t.data(), "/chosen", "stdout-path"), 0xa); }},
	{"no root node first", [](bytes &t) { put_be32(structure_of(t), FDT_NOP); }},
	{"root never closed", [](bytes &t) { put_be32(structure_of(t) + tag_offset(t.data(), FDT_END_NODE, 0), FDT_NOP); }},
	{"a node after the root", [](bytes &t) { t = two_roots(); }},
	{"reservations without their end entry",
	 [](bytes &t) { put_be32(t.data() + 16, fdt_totalsize(t.data()) - 8); }},
	{"version 16 with a name past the strings block",
	 [](bytes &t) {
		 // Padding behind the strings holds a name the library would
		 // read in version 16 and not once the copy is version 17.
		 uint32_t size = fdt_totalsize(t.data());
		 t.insert(t.end(), {'a', 'b', 'c', 0, 0, 0, 0, 0});
		 put_be32(t.data() + 4, size + 8);
		 put_be32(t.data() + 20, 16);
		 put_be32(t.data() + 24, 16);
		 uint32_t name = fdt_size_dt_strings(t.data());
		 put_be32(structure_of(t) + property_offset(t.data(), "/chosen", "stdout-path") + 8, name);
	 }},
};

TEST_F(device_tree, source_whose_blocks_cannot_be_walked_is_refused)
{
	for (const damage &d : damages) {
		SCOPED_TRACE(d.what);
		bytes made = make_tree(board({{0x48000000, 0x1000}}));
		d.apply(made);
		aligned_bytes source(made);
		ASSERT_EQ(fdt_check_header(source.data()), 0);
		fw.clear_console();
		EXPECT_FALSE(build(&source, "quiet"));
		// The caller reports it.
		EXPECT_EQ(fw.console(), "");
	}
}

TEST_F(device_tree, firmware_tree_is_found_by_its_table_and_checked)
{
	uint32_t size = 0x77;
	EXPECT_EQ(find_firmware_fdt(&size), nullptr);
	EXPECT_EQ(size, 0x77u);
	EXPECT_EQ(fw.console(), "");

	bytes made = make_tree(board());
	void *tree = fw.place_pages(made.data(), made.size(), fake::efi_boot_services_data);
	fw.install_table(EFI_DTB_TABLE_GUID, tree);
	EXPECT_EQ(find_firmware_fdt(&size), tree);
	EXPECT_EQ(size, made.size());

	((uint8_t *)tree)[3] = 0;
	size = 0x77;
	EXPECT_EQ(find_firmware_fdt(&size), nullptr);
	EXPECT_EQ(size, 0x77u);
	EXPECT_EQ(fw.console(), "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
}

} // namespace
