// The last stage under the firmware: the source of the kernel's tree, the
// new tree, the exit from boot services, the virtual map and the hand-over,
// and what each failure prints and gives back.
#include <libfdt.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "efi/cpu_mode.h"
#include "efi/leave_firmware.h"
#include "efi/memory_services.h"
#include "efi/options.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_image.h"
#include "firmware_path.h"

namespace {

using fake::bytes;
using fake::hex;
using fake::region;
using firmware_path::be32;
using firmware_path::be64;
using firmware_path::failure_case;
using firmware_path::make_tree;
using firmware_path::property_of;
using firmware_path::text;
using firmware_path::tree_spec;

// Laid out like a result of place_decompressed_kernel(), 32 KiB above a 2 MiB boundary. The tests
// only follow the value through to r0.
constexpr uint32_t image_addr = 0x40208000;
constexpr efi_guid volume_guid = {0x7a3c1e55, 0x1d2b, 0x4c6e, {0x9f, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
const std::string closing = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
const std::string construct = "EFI stub: ERROR: Unable to construct new device tree.\n";

// The sample differs from a generated tree in ways the tests check: one-cell addresses and sizes,
// three memory reservations, a model that names the source, and a bootargs that the command line
// must replace while stdout-path survives.
tree_spec board(const char *model)
{
	return {{{0x48000000, 0x1000}, {0x49000000, 0x200000}, {0x4a000000, 0x10}},
		{{"#address-cells", be32(1)}, {"#size-cells", be32(1)}, {"model", text(model)}},
		{{"chosen", {{"bootargs", text("root=/dev/vda")}, {"stdout-path", text("/pl011@9000000")}}}}};
}

bytes too_large()
{
	tree_spec spec = board("too large");
	// The blob alone fills 0x200000 bytes, the whole 2 MiB of the new tree, so with the rest of
	// the tree the copy cannot fit. As a file it needs 512 pages and a little more, hence the 513
	// pages released in its row.
	spec.root.push_back({"blob", bytes(0x200000, 0x11)});
	return make_tree(spec);
}

bytes unwalkable()
{
	// The header stays valid, so the tree passes the header check and fails only when the new tree
	// is built from it.
	bytes made = make_tree(board("unwalkable"));
	int node = fdt_path_offset(made.data(), "/chosen");
	int property = fdt_first_property_offset(made.data(), node);
	bytes length = be32(0xfffffff4);
	// A property starts with a tag, a length and a name offset of 4 bytes each, so + 4 lands on
	// the length, which is stored big-endian. 0xfffffff4 runs far past the end of the tree, and
	// adding the 12 bytes of those three words in 32 bits would wrap to 0.
	std::memcpy(made.data() + fdt_off_dt_struct(made.data()) + property + 4, length.data(), 4);
	return made;
}

// The example's runtime regions in the firmware's map (a free region
// outside fake RAM would be handed out with no memory behind it).
std::vector<firmware_path::mapped_region> firmware_runtime()
{
	std::vector<firmware_path::mapped_region> out;
	for (const firmware_path::mapped_region &m : firmware_path::runtime_example)
		if (m.r.attribute & efi_memory_runtime)
			out.push_back(m);
	return out;
}

// The va_map buffer is sized from the map as it stands early in leave_firmware(), so these regions
// have to be added before the hand-over.
void add_firmware_runtime(fake::firmware &fw)
{
	for (const firmware_path::mapped_region &m : firmware_runtime())
		fw.add_region(m.r.type, m.r.start, m.r.pages, m.r.attribute);
}

// The stub's view of the firmware: files on the image's own volume named
// by "dtb=", a tree among the configuration tables, Secure Boot.
void offer_dtb_file(fake::firmware &fw, const bytes &content, const char16_t *options = u"dtb=board.dtb")
{
	efi_handle volume = fw.add_volume(fake::path::vendor_hardware(volume_guid));
	fw.set_own_volume(volume);
	fw.add_file(volume, "board.dtb", content);
	// The file is named by these load options, not by the cmdline argument of leave_firmware():
	// the failure rows pass only console=ttyAMA0 there and still load board.dtb.
	fw.set_load_options(options);
}

void *offer_firmware_tree(fake::firmware &fw, const bytes &content)
{
	void *tree = fw.place_pages(content.data(), content.size(), fake::efi_boot_services_data);
	fw.install_table(EFI_DTB_TABLE_GUID, tree);
	return tree;
}

void enforce_secure_boot(fake::firmware &fw)
{
	uint32_t attributes = efi_variable_bootservice_access | efi_variable_runtime_access;
	// Secure Boot counts as enforced when SecureBoot is 1 while SetupMode is 0, so both variables
	// are needed.
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, attributes, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, attributes, {0});
}

class leave_firmware_test : public fake::firmware_test {
protected:
	cpu_mode_record record = {};

	void SetUp() override
	{
		fake::firmware_test::SetUp();
		// These tests do not call record_entry_cpu_mode(), so the global needs a record to point
		// at. As a member of the fixture it outlives the call, and it is no pool block, which
		// keeps it out of the pool counts below.
		cpu_mode_record_ptr = &record;
	}

	fake::outcome leave(const char *cmdline = "console=ttyAMA0")
	{
		// On success leave_firmware() enters the decompressor instead of returning.
		// run_to_handover() turns that into an outcome whose entered part holds the registers; if
		// the function returns, entered is empty and status holds its result.
		return fake::run_to_handover([&] {
			return leave_firmware(fw.image_handle(), fw.loaded_image(), image_addr, cmdline);
		});
	}

	memory_map_snapshot *published_snapshot()
	{
		return (memory_map_snapshot *)fw.table(memory_map_snapshot_guid);
	}
};

const std::string retrieve = "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n";
const std::string from_file = "EFI stub: Using DTB from command line\nEFI stub: Exiting boot services...\n";
const std::string from_table = "EFI stub: Using DTB from configuration table\nEFI stub: Exiting boot services...\n";
const std::string generated = "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n";
const std::string exit_failed = "EFI stub: ERROR: Exit boot services failed.\n";
// This string and the next two stand for releases among the expected messages, so a row fixes the
// order of printing and freeing together. The sample tree fits in one page as a file, hence the 1.
const std::string new_tree = "free the new tree";
const std::string files = "free 1 pages";
const std::string pool = "free a pool block";

// Each row ends with the returned status and the configuration tables left installed. The size
// probe is expected to fail for want of a buffer, so even efi_success is refused. An exit refused
// with efi_invalid_parameter is tried once more, so that row fails two calls; another status ends
// the attempt at once. Failing the second GetMemoryMap spares the probe and hits the read of the
// final map, before a snapshot is published. Releases run in reverse order of acquisition: new
// tree, file pages, va_map buffer.
const failure_case failure_cases[] = {
	{"va_map_probe_refused", [](fake::firmware &f) { f.fail("GetMemoryMap", efi_device_error); },
	 {retrieve + closing}, efi_load_error, {}},
	{"va_map_probe_answers_success", [](fake::firmware &f) { f.fail("GetMemoryMap", efi_success); },
	 {retrieve + closing}, efi_load_error, {}},
	{"descriptors_below_40_bytes", [](fake::firmware &f) { f.set_descriptor_size(32); }, {retrieve + closing},
	 efi_load_error, {}},
	{"va_map_pool", [](fake::firmware &f) { f.fail("AllocatePool", efi_out_of_resources); }, {retrieve + closing},
	 efi_out_of_resources, {}},
	{"dtb_file_missing",
	 [](fake::firmware &f) {
		 // A named file that cannot be opened ends the boot: the firmware's own tree is on offer
		 // here, but it is not used as a fallback and stays installed.
		 offer_dtb_file(f, make_tree(board("file")), u"dtb=missing.dtb");
		 offer_firmware_tree(f, make_tree(board("firmware")));
	 },
	 {"EFI stub: ERROR: Failed to open file: missing.dtb\nEFI stub: ERROR: Failed to load device tree!\n", pool,
	  closing},
	 efi_load_error, {"EFI_DTB_TABLE_GUID"}},
	{"new_tree_pages_for_a_file",
	 [](fake::firmware &f) {
		 offer_dtb_file(f, make_tree(board("file")));
		 // The first AllocatePages holds the file and the second is for the new tree, so the
		 // file's page has to be released as well.
		 f.fail("AllocatePages", efi_out_of_resources, 2);
	 },
	 {from_file + "EFI stub: ERROR: Unable to allocate memory for new device tree.\n", files, pool, closing},
	 efi_load_error, {}},
	{"new_tree_pages_for_an_empty_tree", [](fake::firmware &f) { f.fail("AllocatePages", efi_out_of_resources); },
	 {generated + "EFI stub: ERROR: Unable to allocate memory for new device tree.\n", pool, closing},
	 efi_load_error, {}},
	{"file_header_not_valid", [](fake::firmware &f) { offer_dtb_file(f, bytes(64, 0x5a)); },
	 {from_file + "EFI stub: ERROR: Device Tree header not valid!\n" + construct, new_tree, files, pool, closing},
	 efi_load_error, {}},
	{"file_truncated",
	 [](fake::firmware &f) {
		 bytes made = make_tree(board("file"));
		 // One byte is cut while the header still states the full size, so the header is valid but
		 // promises more than the file holds.
		 made.resize(made.size() - 1);
		 offer_dtb_file(f, made);
	 },
	 {from_file + "EFI stub: ERROR: Truncated device tree! foo!\n" + construct, new_tree, files, pool, closing},
	 efi_load_error, {}},
	{"file_too_large_for_2_mib", [](fake::firmware &f) { offer_dtb_file(f, too_large()); },
	 {from_file + construct, new_tree, "free 513 pages", pool, closing}, efi_load_error, {}},
	{"file_not_walkable", [](fake::firmware &f) { offer_dtb_file(f, unwalkable()); },
	 {from_file + construct, new_tree, files, pool, closing}, efi_load_error, {}},
	// The firmware's tree is the firmware's: it is not released.
	{"firmware_tree_too_large_for_2_mib", [](fake::firmware &f) { offer_firmware_tree(f, too_large()); },
	 {from_table + construct, new_tree, pool, closing}, efi_load_error, {"EFI_DTB_TABLE_GUID"}},
	// The snapshot of the final map stays published.
	{"exit_refused_twice",
	 [](fake::firmware &f) { f.fail("ExitBootServices", efi_invalid_parameter, 1, 2); },
	 {generated + exit_failed, new_tree, pool, closing}, efi_load_error, {"memory_map_snapshot_guid"}},
	{"exit_refused_for_another_reason", [](fake::firmware &f) { f.fail("ExitBootServices", efi_device_error); },
	 {generated + exit_failed, new_tree, pool, closing}, efi_load_error, {"memory_map_snapshot_guid"}},
	{"exit_map_not_read", [](fake::firmware &f) { f.fail("GetMemoryMap", efi_device_error, 2); },
	 {generated + exit_failed, new_tree, pool, closing}, efi_load_error, {}},
	// The snapshot is released by the fetch that failed.
	{"exit_map_larger_than_its_buffer", [](fake::firmware &f) { f.overstate_map_size_once(4096); },
	 {generated, pool, exit_failed, new_tree, pool, closing}, efi_load_error, {}},
};

class leave_failure : public leave_firmware_test, public testing::WithParamInterface<failure_case> {};

TEST_P(leave_failure, prints_its_messages_releases_in_order_and_returns_its_status)
{
	firmware_path::expect_failure(fw, GetParam(), [this] { return leave(); });
}

INSTANTIATE_TEST_SUITE_P(failures, leave_failure, testing::ValuesIn(failure_cases),
			 firmware_path::case_name<failure_case>);

// Where a tree that leave_firmware handed over is, and what it holds.
struct handed_tree {
	const void *tree;
	uint32_t size;
};

class leave_success : public leave_firmware_test {
protected:
	// Runs leave_firmware to the hand-over and checks what every hand-over
	// must show: the registers, the tree's place, nothing printed late.
	handed_tree hand_over(const char *cmdline = "console=ttyAMA0")
	{
		fake::outcome outcome = leave(cmdline);
		// ASSERT macros need a function that returns void, so a missing hand-over is recorded with
		// ADD_FAILURE() and signalled by a null tree. A test has to check the tree before it reads
		// from it.
		if (!outcome.entered) {
			ADD_FAILURE() << "leave_firmware returned " << hex(outcome.status);
			return {nullptr, 0};
		}
		const fake::handover &h = *outcome.entered;
		EXPECT_TRUE(h.boot_services_left);
		EXPECT_EQ(h.r0, image_addr);
		EXPECT_EQ(fdt_check_header(h.r1), 0);
		EXPECT_EQ(h.r2, fdt_totalsize(h.r1)) << "r2 is the packed size";
		EXPECT_LT(h.r2, 0x200000u);
		// The tree starts a 2 MiB block of loader data below 4 GiB.
		bool found = false;
		for (const region &r : fw.memory_map())
			if (r.start == (uint64_t)(uintptr_t)h.r1) {
				found = true;
				EXPECT_EQ(r.type, efi_loader_data);
				// 512 pages of 4 KiB are the full 2 MiB: packing lowers the size in r2 but does
				// not shrink the block. A block that ends exactly at 4 GiB still passes the next
				// check.
				EXPECT_GE(r.pages, 512u);
				EXPECT_LE(r.end(), 0x100000000ull);
			}
		EXPECT_TRUE(found) << "the tree is not at the start of a region";
		return {h.r1, h.r2};
	}

	// The four memory-map values of /chosen describe the published snapshot.
	void expect_chosen_describes(const void *tree, memory_map_snapshot *snapshot)
	{
		ASSERT_NE(snapshot, nullptr);
		// The start value is the address of the first descriptor inside the snapshot, not of the
		// snapshot that the configuration table points to. It takes 8 bytes, the sizes and the
		// version 4 each.
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-start"),
			  be64((uint64_t)(uintptr_t)snapshot->descriptors));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-size"), be32(snapshot->memory_map_size));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-desc-size"), be32(snapshot->descriptor_size));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-desc-ver"), be32(1));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-system-table"),
			  be64((uint64_t)(uintptr_t)fw.system_table()));
	}

	std::vector<efi_memory_descriptor> descriptors_of(memory_map_snapshot *snapshot)
	{
		std::vector<efi_memory_descriptor> out;
		// Steps by the firmware's descriptor size, which may exceed that of the structure: with
		// 48-byte descriptors the second entry starts at byte 48, where plain array indexing would
		// read at 40.
		for (efi_uintn at = 0; at < snapshot->memory_map_size; at += snapshot->descriptor_size)
			out.push_back(*descriptor_at(snapshot->descriptors, snapshot->descriptor_size,
						     at / snapshot->descriptor_size));
		return out;
	}

	// The virtual address of every runtime region of the final map.
	std::vector<uint64_t> runtime_virtual_starts(memory_map_snapshot *snapshot)
	{
		std::vector<uint64_t> out;
		for (const efi_memory_descriptor &d : descriptors_of(snapshot))
			if (d.attribute & efi_memory_runtime)
				out.push_back(d.virtual_start);
		return out;
	}
};

class leave_layout : public leave_success, public testing::WithParamInterface<uint32_t> {};

// The final map as the kernel finds it: through /chosen and the published
// snapshot, runtime regions with their virtual addresses, and the same
// descriptors handed to SetVirtualAddressMap.
TEST_P(leave_layout, final_map_is_published_mapped_and_described_in_chosen)
{
	uint32_t ds = GetParam();
	fw.set_descriptor_size(ds);
	add_firmware_runtime(fw);
	handed_tree handed = hand_over();
	ASSERT_TRUE(handed.tree);
	memory_map_snapshot *snapshot = published_snapshot();
	expect_chosen_describes(handed.tree, snapshot);
	EXPECT_EQ(snapshot->descriptor_size, ds);

	// The snapshot is the map as it was at the exit.
	std::vector<region> now = fw.memory_map();
	std::vector<efi_memory_descriptor> published = descriptors_of(snapshot);
	// Fatal, because the loop below indexes both lists with the same number.
	ASSERT_EQ(published.size(), now.size());
	for (size_t i = 0; i < now.size(); i++) {
		EXPECT_EQ(published[i].type, now[i].type);
		EXPECT_EQ(published[i].physical_start, now[i].start);
		EXPECT_EQ(published[i].number_of_pages, now[i].pages);
	}

	std::vector<uint64_t> expected;
	for (const firmware_path::mapped_region &r : firmware_runtime())
		expected.push_back(r.virtual_start);
	// Compared by position, so runtime_example has to list its regions in the order of the memory
	// map.
	EXPECT_EQ(runtime_virtual_starts(snapshot), expected);

	std::optional<fake::virtual_map> given = fw.virtual_map_given();
	ASSERT_TRUE(given);
	EXPECT_EQ(given->descriptor_size, ds);
	EXPECT_EQ(given->descriptor_version, 1u);
	// The firmware is handed the five runtime regions only, packed without gaps: 5 * 48 = 240
	// bytes, or 200 with 40-byte descriptors.
	ASSERT_EQ(given->map_size, 5 * ds);
	size_t slot = 0;
	for (size_t i = 0; i < published.size(); i++) {
		if (!(published[i].attribute & efi_memory_runtime))
			continue;
		// i walks the full map while slot moves on only for runtime regions, which pairs each
		// packed copy with its source. All ds bytes are compared, including those past the known
		// fields when ds is 48.
		const uint8_t *copy = given->descriptors.data() + slot++ * ds;
		EXPECT_EQ(0, std::memcmp(copy, (uint8_t *)snapshot->descriptors + i * ds, ds));
	}
	// The firmware now reports the runtime regions at their virtual addresses.
	for (const firmware_path::mapped_region &r : firmware_runtime()) {
		bool listed = false;
		for (const region &n : now) {
			if (n.start == r.r.start) {
				listed = true;
				EXPECT_EQ(n.virtual_start, r.virtual_start);
			}
		}
		EXPECT_TRUE(listed) << "no region at " << hex(r.r.start);
	}

	// Nothing is given back once boot services are left: the tree, the
	// va_map buffer and the snapshot stay; nothing else is held.
	fw.keep(handed.tree);
	fw.keep(snapshot);
	std::vector<fake::pool_block> blocks = fw.pool_blocks();
	// The address of the va_map buffer is not published, so it is kept by exclusion, as the block
	// that is not the snapshot. The count of two then makes sure that this has hidden no third
	// block.
	for (const fake::pool_block &b : blocks)
		if (b.address != (uint64_t)(uintptr_t)snapshot)
			fw.keep(b.address);
	EXPECT_EQ(blocks.size(), 2u) << "the snapshot and the va_map buffer";
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// 40 bytes is the size of the structure itself and 48 leaves 8 bytes after it, so a step by sizeof
// would go wrong with 48 only.
INSTANTIATE_TEST_SUITE_P(descriptors, leave_layout, testing::Values(48u, 40u),
			 [](const testing::TestParamInfo<uint32_t> &info) {
				 return "of_" + std::to_string(info.param) + "_bytes";
			 });

TEST_F(leave_success, stale_key_at_the_exit_refreshes_the_same_snapshot)
{
	add_firmware_runtime(fw);
	// A notification of the exit takes a page: the first key is stale.
	firmware_path::on_exit_boot_services(fw, 1, [this] {
		// The new region changes the map after its key was read, so the first ExitBootServices is
		// refused and the map has to be read again.
		fw.add_region(fake::efi_boot_services_data, 0xe0000000, 1);
	});
	handed_tree handed = hand_over();
	ASSERT_TRUE(handed.tree);
	EXPECT_EQ(fw.calls_to("ExitBootServices").size(), 2u);
	// The second read goes into the snapshot already allocated; another AllocatePool could itself
	// change the map and make the new key stale.
	EXPECT_EQ(fw.calls_to("AllocatePool").size(), 2u) << "the va_map buffer and one snapshot";
	memory_map_snapshot *snapshot = published_snapshot();
	expect_chosen_describes(handed.tree, snapshot);
	bool sees_the_new_region = false;
	// One match anywhere in the map is enough, so the results are combined with OR. The region did
	// not exist at the first read.
	for (const efi_memory_descriptor &d : descriptors_of(snapshot))
		sees_the_new_region |= d.physical_start == 0xe0000000;
	EXPECT_TRUE(sees_the_new_region) << "the values describe the map read again";
	EXPECT_EQ(fw.console(), generated);
}

TEST_F(leave_success, novamap_leaves_every_runtime_region_one_to_one)
{
	skip_va_map = 1;
	add_firmware_runtime(fw);
	handed_tree handed = hand_over();
	ASSERT_TRUE(handed.tree);
	EXPECT_EQ(fw.calls_to("SetVirtualAddressMap").size(), 0u);
	std::vector<fake::call> pools = fw.calls_to("AllocatePool");
	ASSERT_EQ(pools.size(), 1u) << "no va_map buffer";
	// Without a virtual map no va_map buffer is needed, so the one allocation left is the
	// snapshot, in ACPI reclaim memory. Each runtime region is then expected at its own physical
	// address.
	EXPECT_EQ(pools[0].args[0], efi_acpi_reclaim_memory);
	std::vector<uint64_t> expected;
	for (const firmware_path::mapped_region &r : firmware_runtime())
		expected.push_back(r.r.start);
	EXPECT_EQ(runtime_virtual_starts(published_snapshot()), expected);
}

struct unmapped_case {
	const char *name;
	void (*arrange)(fake::firmware &fw);
	size_t set_virtual_address_map_calls;
	// Counted in the final map, with the five regions of add_firmware_runtime() included.
	size_t runtime_regions;
};

void PrintTo(const unmapped_case &c, std::ostream *out)
{
	*out << c.name;
}

// More runtime regions than the whole map had when the va_map buffer was
// made, as a firmware could add them before the final map is read.
void add_runtime_regions_after_the_probe(fake::firmware &fw)
{
	// The hook runs at a GetVariable call, which falls between sizing the va_map buffer and
	// reading the final map. The eight one-page regions lie 0x20000 apart, from 0xf2000000 to
	// 0xf20e0000, so they do not touch and stay separate descriptors.
	firmware_path::on_get_variable(fw, [&fw] {
		for (uint64_t i = 0; i < 8; i++)
			fw.add_region(efi_runtime_services_data, 0xf2000000 + i * 0x20000, 1, fake::runtime_attributes);
	});
}

// When the firmware refuses the map, one SetVirtualAddressMap call is seen. With 5 + 8 = 13
// regions the buffer is too small and the firmware is not asked at all. Both rows must end with
// the same all-ones addresses.
const unmapped_case unmapped_cases[] = {
	{"set_virtual_address_map_fails", [](fake::firmware &f) { f.fail("SetVirtualAddressMap", efi_unsupported); },
	 1, 5},
	{"more_runtime_regions_than_the_va_map_buffer_holds", add_runtime_regions_after_the_probe, 0, 13},
};

class leave_unmapped : public leave_success, public testing::WithParamInterface<unmapped_case> {};

// Every runtime region without a virtual address, as the kernel must see it
// when the firmware did not take the map; the boot goes on.
TEST_P(leave_unmapped, runtime_regions_read_all_ones_and_the_decompressor_is_entered)
{
	const unmapped_case &c = GetParam();
	add_firmware_runtime(fw);
	c.arrange(fw);
	handed_tree handed = hand_over();
	ASSERT_TRUE(handed.tree);
	EXPECT_EQ(fw.calls_to("SetVirtualAddressMap").size(), c.set_virtual_address_map_calls);
	memory_map_snapshot *snapshot = published_snapshot();
	EXPECT_EQ(runtime_virtual_starts(snapshot), std::vector<uint64_t>(c.runtime_regions, ~0ull));
	for (const efi_memory_descriptor &d : descriptors_of(snapshot)) {
		if (!(d.attribute & efi_memory_runtime)) {
			EXPECT_EQ(d.virtual_start, 0u) << "a region without the runtime bit changed";
		}
	}
	expect_chosen_describes(handed.tree, snapshot);
	// The same text as on a normal boot: going on without a virtual map is not reported on the
	// console.
	EXPECT_EQ(fw.console(), generated);
}

INSTANTIATE_TEST_SUITE_P(maps, leave_unmapped, testing::ValuesIn(unmapped_cases),
			 firmware_path::case_name<unmapped_case>);

struct source_case {
	const char *name;
	void (*arrange)(fake::firmware &fw);
	// Goes to leave_firmware() and must come back as bootargs. It also decides whether an ignored
	// option is reported, while the file name is taken from the load options.
	const char *cmdline;
	std::string console;
	const char *model; // of the tree the kernel gets; none for an empty one
	bool file_read;
};

void PrintTo(const source_case &c, std::ostream *out)
{
	*out << c.name;
}

void file_and_table(fake::firmware &f)
{
	offer_dtb_file(f, make_tree(board("file")));
	offer_firmware_tree(f, make_tree(board("firmware")));
}

const std::string secure = "EFI stub: UEFI Secure Boot is enabled.\n";
const std::string ignoring = "EFI stub: ERROR: Ignoring DTB from command line.\n";

// A file that may be used wins over the firmware's tree, and without either an empty tree is
// generated. With Secure Boot on or undetermined the file is passed over for the next source. The
// message about ignoring it follows from a substring of the command line: mydtb=x sets it off
// because it contains dtb=.
const source_case source_cases[] = {
	{"file_while_secure_boot_is_off", file_and_table, "dtb=board.dtb", from_file, "file", true},
	{"firmware_table_without_the_option", [](fake::firmware &f) { offer_firmware_tree(f, make_tree(board("firmware"))); },
	 "console=ttyAMA0", from_table, "firmware", false},
	{"empty_tree_without_either", [](fake::firmware &) {}, "console=ttyAMA0", generated, nullptr, false},
	{"firmware_tree_with_a_bad_magic",
	 [](fake::firmware &f) {
		 bytes made = make_tree(board("firmware"));
		 // Only the first byte of the magic number is damaged, so the total size stays readable
		 // for the test. A bad tree from the firmware is skipped, whereas a bad file ends the
		 // boot.
		 made[0] = 0;
		 offer_firmware_tree(f, made);
	 },
	 "console=ttyAMA0", "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n" + generated,
	 nullptr, false},
	{"option_ignored_under_secure_boot",
	 [](fake::firmware &f) {
		 file_and_table(f);
		 enforce_secure_boot(f);
	 },
	 "dtb=board.dtb", secure + ignoring + from_table, "firmware", false},
	{"option_ignored_while_secure_boot_is_undetermined",
	 [](fake::firmware &f) {
		 offer_dtb_file(f, make_tree(board("file")));
		 // A lookup that fails with a device error is treated like Secure Boot being on: the file
		 // is there but must not be read.
		 f.fail("GetVariable", efi_device_error);
	 },
	 "dtb=board.dtb", "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n" + ignoring + generated, nullptr,
	 false},
	{"option_inside_a_longer_word_under_secure_boot", enforce_secure_boot, "console=ttyAMA0 mydtb=x",
	 secure + ignoring + generated, nullptr, false},
	{"secure_boot_without_the_option", enforce_secure_boot, "console=ttyAMA0", secure + generated, nullptr, false},
};

class leave_source : public leave_success, public testing::WithParamInterface<source_case> {};

TEST_P(leave_source, tree_comes_from_the_file_the_firmware_or_nothing)
{
	const source_case &c = GetParam();
	c.arrange(fw);
	void *firmware_tree = fw.table(EFI_DTB_TABLE_GUID);
	bytes firmware_bytes;
	// Copied before the run, with the size from the tree's own header, to show afterwards that
	// leave_firmware() worked on a copy and left the firmware's tree as it was.
	if (firmware_tree)
		firmware_bytes.assign((uint8_t *)firmware_tree, (uint8_t *)firmware_tree + fdt_totalsize(firmware_tree));
	handed_tree handed = hand_over(c.cmdline);
	ASSERT_TRUE(handed.tree);
	EXPECT_EQ(fw.console(), c.console);
	EXPECT_EQ(!fw.calls_to("File.Read").empty(), c.file_read);
	if (c.model) {
		EXPECT_EQ(property_of(handed.tree, "/", "model"), text(c.model));
		EXPECT_EQ(property_of(handed.tree, "/chosen", "stdout-path"), text("/pl011@9000000"));
	} else {
		// Two cells each identify the generated tree, since the sample tree has one.
		EXPECT_EQ(property_of(handed.tree, "/", "#address-cells"), be32(2));
		EXPECT_EQ(property_of(handed.tree, "/", "#size-cells"), be32(2));
	}
	EXPECT_EQ(fdt_num_mem_rsv(handed.tree), 0) << "the source's three reservations are gone";
	// The command line replaces the bootargs of the source, so the sample's root=/dev/vda must be
	// gone.
	EXPECT_EQ(property_of(handed.tree, "/chosen", "bootargs"), text(c.cmdline));
	expect_chosen_describes(handed.tree, published_snapshot());
	if (firmware_tree) {
		EXPECT_EQ(0, std::memcmp(firmware_tree, firmware_bytes.data(), firmware_bytes.size()))
			<< "the firmware's tree changed";
	}
	// This covers the pages of a loaded file too: they stay held, while the file itself must have
	// been closed.
	EXPECT_EQ(fw.calls_to("FreePages").size(), 0u) << "nothing is given back on success";
	EXPECT_EQ(fw.open_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(sources, leave_source, testing::ValuesIn(source_cases),
			 firmware_path::case_name<source_case>);

} // namespace
