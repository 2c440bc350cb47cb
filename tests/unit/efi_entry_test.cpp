// The EFI application's entry and its boot sequence, from the firmware's
// call to the hand-over: every fatal step's messages and releases, the
// steps that never end the boot, and what the kernel finds at the end.
#include <libfdt.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/cpu_mode.h"
#include "efi/entry.h"
#include "efi/framebuffer.h"
#include "efi/initrd.h"
#include "efi/options.h"
#include "efi/rng_seed.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_image.h"
#include "fake_processor.h"
#include "firmware_path.h"

// The frame buffer, the initial RAM disk and the RNG seed are steps of
// their own; here they only show where the sequence calls them, and the
// frame buffer answers as a test tells it.
namespace {

// What the frame-buffer stubs answer. By default there is no record, as if its allocation had
// failed.
struct framebuffer_script {
	bool record = false;
	efi_status configured = efi_success;
};

framebuffer_script framebuffer;
// The stubs use only its address, to show that the same record is passed from step to step.
uint64_t framebuffer_record[8];

// The action puts the default script back, so that the answers set for one test need not be undone
// by hand.
fake::stub_reset reset_steps([] { framebuffer = {}; });

} // namespace

// Defined outside the unnamed namespace, because the boot sequence links against these names. Each
// stub logs a call that starts with "Step.", the prefix the tests filter by.
framebuffer_info *alloc_framebuffer_info()
{
	fake::firmware::live().enter("Step.alloc_framebuffer_info");
	return framebuffer.record ? (framebuffer_info *)framebuffer_record : nullptr;
}

efi_status configure_framebuffer(framebuffer_info *record, const efi_guid *protocol, efi_uintn handles_size)
{
	fake::firmware::live().enter("Step.configure_framebuffer", {(uint64_t)(uintptr_t)record, handles_size},
				     fake::guid_name(*protocol));
	return framebuffer.configured;
}

void free_framebuffer_info(framebuffer_info *record)
{
	// A null record leaves no log entry, so the step lists show a release only where there was
	// something to release.
	if (record)
		fake::firmware::live().enter("Step.free_framebuffer_info", {(uint64_t)(uintptr_t)record});
}

efi_status obtain_initrd(efi_loaded_image_protocol *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
			 initrd_record **record_out)
{
	fake::firmware::live().enter("Step.obtain_initrd", {(uint64_t)(uintptr_t)loaded_image, soft_limit, hard_limit,
							    (uint64_t)(uintptr_t)record_out});
	// Not found does not end the boot: the sequence goes on to the seed and the hand-over. Nothing
	// is written through record_out, for which the sequence passes null.
	return efi_not_found;
}

efi_status install_random_seed_table()
{
	fake::firmware::live().enter("Step.install_random_seed_table");
	return efi_not_found;
}

namespace {

using fake::bytes;
using fake::hex;
using firmware_path::failure_case;
using firmware_path::installed_tables;
using firmware_path::make_tree;
using firmware_path::property_of;
using firmware_path::text;

constexpr uint64_t mib = 1024 * 1024;
// The kernel starts 20 KiB (0x5000) into its 32 MiB reservation, which leaves 33533952 bytes, the
// number in the message for a kernel that is too large.
constexpr uint32_t kernel_room = 32 * mib - 20 * 1024;

const std::string booting = "EFI stub: Booting Vetra Kernel...\n";
const std::string svc_mmu_on = "EFI stub: Entering in SVC mode with MMU enabled\n";
const std::string generated = "EFI stub: Generating empty DTB\nEFI stub: Exiting boot services...\n";
// Printed after leave_firmware has released its own blocks and before the entry releases the
// reservation and the command line.
const std::string closing = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
const std::string pool = "free a pool block";
// The copy that the options are parsed in.
const std::string parsed = pool;
const std::string reservation = "free the kernel's reservation";
// The kernel's block lands on a 2 MiB boundary: 12 KiB below the
// reservation and 2 MiB - 12 KiB above it go back.
const std::string head = "free 3 pages";
const std::string tail = "free 509 pages";

// The runtime-properties table: version, length, supported services.
void offer_runtime_properties(fake::firmware &fw, uint32_t supported)
{
	// Laid out low byte first, as the firmware's table is in memory: 0x1b0 becomes b0 01 00 00.
	uint8_t table[8] = {1, 0, 8, 0, (uint8_t)supported, (uint8_t)(supported >> 8), (uint8_t)(supported >> 16),
			    (uint8_t)(supported >> 24)};
	fw.install_table(EFI_RT_PROPERTIES_TABLE_GUID, fw.place(table, sizeof table));
}

// One handle per adapter. The protocol body is zeroed memory, enough because the stubs never look
// into it.
void offer_graphics(fake::firmware &fw, int adapters)
{
	for (int i = 0; i < adapters; i++)
		fw.install(fw.add_handle("display " + std::to_string(i)), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
			   fw.place_zeroed(64));
}

class entry : public fake::firmware_test {
protected:
	void SetUp() override
	{
		fake::firmware_test::SetUp();
		// Free memory from a 2 MiB boundary, wherever fake RAM lies.
		uint64_t aligned = (fw.ram_base() + 2 * mib - 1) & ~(2 * mib - 1);
		// Taking the memory below the boundary keeps the page counts in head and tail the same
		// wherever fake RAM starts. With a base of 0x40100000 the first 256 pages are taken; an
		// aligned base needs no region, which would have zero pages.
		if (aligned != fw.ram_base())
			fw.add_region(fake::efi_boot_services_data, fw.ram_base(), (aligned - fw.ram_base()) / efi_page_size);
		// The line for tests that do not set their own; entry_boots looks for it in the tree's
		// bootargs.
		fw.set_load_options(u"console=ttyAMA0 root=/dev/vda");
	}

	// The outcome has `entered`, with the registers the kernel gets, when the hand-over took
	// place, and otherwise the status that the entry returned.
	fake::outcome enter_image()
	{
		return fake::run_to_handover([&] { return uefi_image_entry(fw.image_handle(), fw.system_table()); });
	}

	// What stays for the kernel after the hand-over: the reservation, the
	// tree and `pool_blocks` blocks of pool; nothing else.
	void expect_held_for_the_kernel(const fake::handover &h, size_t pool_blocks)
	{
		// The kernel lies 32 KiB above a 2 MiB boundary and the reservation 12 KiB above it, so
		// the reservation starts 0x5000 below r0.
		fw.keep(h.r0 - 0x5000);
		fw.keep(h.r1);
		std::vector<fake::pool_block> blocks = fw.pool_blocks();
		// Counted before the blocks are marked as kept, because marking them would hide a surplus
		// block from the leak check.
		EXPECT_EQ(blocks.size(), pool_blocks);
		for (const fake::pool_block &b : blocks)
			fw.keep(b.address);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
};

void no_lpae(fake::firmware &)
{
	// The lowest four bits of this register give the memory-system support, and LPAE needs at
	// least 5; here they are 4.
	fake::cpu().id_mmfr0 = 0x10201104;
}

// A case makes one step fail and lists the console text and the releases in their order, the
// status returned and the tables left installed. The number after a status picks the call that
// fails, so an added or removed pool allocation in the boot sequence shifts these cases.
const failure_case entry_failures[] = {
	{"signature_low_word", [](fake::firmware &f) { f.system_table()->header.signature ^= 1; }, {},
	 efi_invalid_parameter, {}},
	{"signature_high_word", [](fake::firmware &f) { f.system_table()->header.signature ^= 1ull << 32; }, {},
	 efi_invalid_parameter, {}},
	{"loaded_image_lookup", [](fake::firmware &f) { f.fail("HandleProtocol", efi_unsupported); },
	 {"EFI stub: ERROR: Failed to get loaded image protocol\n"}, efi_unsupported, {}},
	{"load_option_conversion", [](fake::firmware &f) { f.fail("AllocatePool", efi_out_of_resources); },
	 {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"}, efi_out_of_resources, {}},
	{"option_parsing", [](fake::firmware &f) { f.fail("AllocatePool", efi_out_of_resources, 2); },
	 {"EFI stub: ERROR: Failed to parse options\n", pool}, efi_out_of_resources, {}},
	// Empty load options: the built-in line is parsed first.
	{"built_in_line_parsing",
	 [](fake::firmware &f) {
		 // With empty options the first pool block is the empty line and the second the parse of
		 // the built-in line, so failing call 2 hits that parse.
		 f.set_load_options_bytes({});
		 f.fail("AllocatePool", efi_out_of_resources, 2);
	 },
	 {"EFI stub: ERROR: Failed to parse options\n", pool}, efi_out_of_resources, {}},
	// The command line goes back whenever the entry returns.
	{"kernel_placement", [](fake::firmware &f) { f.fail("AllocatePages", efi_out_of_resources); },
	 {parsed, booting, pool,
	  "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\nEFI stub: ERROR: Failed to relocate kernel\n",
	  pool},
	 efi_not_found, {}},
	// Nothing is taken for a kernel that would not fit.
	{"kernel_larger_than_its_reservation", [](fake::firmware &) { fake::set_unpacked_kernel_size(32 * mib); },
	 {parsed, booting + "EFI stub: ERROR: Kernel of 33554432 bytes does not fit in the 33533952 bytes reserved for it\n"
		    "EFI stub: ERROR: Failed to relocate kernel\n",
	  pool},
	 efi_load_error, {}},
	{"processor_without_lpae", no_lpae,
	 {parsed, booting, pool, head, tail,
	  svc_mmu_on + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n", pool, reservation, pool},
	 efi_unsupported, {}},
	// Pool: the line, its parse, the map of the lowest fit, the record.
	{"cpu_mode_record", [](fake::firmware &f) { f.fail("AllocatePool", efi_out_of_resources, 4); },
	 {parsed, booting, pool, head, tail, svc_mmu_on + "EFI stub: ERROR: allocate_pool() failed\n", reservation,
	  pool},
	 efi_out_of_resources, {}},
	// Tables installed before the failure stay; the reservation and the
	// line go back after leave_firmware's own releases.
	{"exit_refused_twice", [](fake::firmware &f) { f.fail("ExitBootServices", efi_invalid_parameter, 1, 2); },
	 {parsed, booting, pool, head, tail, svc_mmu_on, "Step.obtain_initrd", "Step.install_random_seed_table",
	  generated + "EFI stub: ERROR: Exit boot services failed.\n", "free the new tree", pool, closing, reservation,
	  pool},
	 efi_load_error, {"cpu_mode_record_guid", "memreserve_entry_guid", "memory_map_snapshot_guid"}},
	// The frame-buffer description goes first.
	{"exit_refused_with_a_frame_buffer",
	 [](fake::firmware &f) {
		 offer_graphics(f, 1);
		 // The configuration answers success by default, so the record is still held when the exit
		 // fails and has to be released on the way out.
		 framebuffer.record = true;
		 f.fail("ExitBootServices", efi_device_error);
	 },
	 {parsed, booting, pool, head, tail, svc_mmu_on, "Step.alloc_framebuffer_info", "Step.configure_framebuffer",
	  "Step.obtain_initrd", "Step.install_random_seed_table",
	  generated + "EFI stub: ERROR: Exit boot services failed.\n", "free the new tree", pool, closing,
	  "Step.free_framebuffer_info", reservation, pool},
	 efi_load_error, {"cpu_mode_record_guid", "memreserve_entry_guid", "memory_map_snapshot_guid"}},
};

class entry_fails : public entry, public testing::WithParamInterface<failure_case> {};

TEST_P(entry_fails, with_its_messages_its_releases_and_its_status)
{
	// The entry is passed as a function because the failure has to be arranged before it runs.
	firmware_path::expect_failure(fw, GetParam(), [this] { return enter_image(); });
}

INSTANTIATE_TEST_SUITE_P(steps, entry_fails, testing::ValuesIn(entry_failures), firmware_path::case_name<failure_case>);

TEST_F(entry, signature_is_tested_before_any_firmware_call)
{
	// Called with a signature whose lowest bit is clear. The refusal must come from reading the
	// table alone, since a wrong table's function pointers cannot be called.
	fw.system_table()->header.signature = 0x5453595320494248ull;
	EXPECT_EQ(uefi_image_entry(fw.image_handle(), fw.system_table()), efi_invalid_parameter);
	// No call at all, not even a console message.
	EXPECT_EQ(fw.calls().size(), 0u);
	EXPECT_EQ(system_table, fw.system_table()) << "stored first";
}

// One kind of firmware: its descriptor size, the processor state at entry and after the exit, and
// the runtime services it claims.
struct firmware_case {
	const char *name;
	uint32_t descriptor_size;
	fake::processor at_entry;
	uint32_t cpsr_after_exit;  // as the firmware leaves it
	uint32_t runtime_services; // of its runtime-properties table; 0: none
	std::string mode_line;
	uint32_t control; // the control register of the mode, at entry and exit
};

void PrintTo(const firmware_case &c, std::ostream *out)
{
	*out << c.name;
}

// In each case the control register of the other mode has the opposite MMU setting, so reading
// SCTLR in HYP mode or HSCTLR in SVC mode gives a wrong record and a wrong message.
const firmware_case firmware_cases[] = {
	{"edk2_in_svc_mode", 48, {fake::cpsr_svc, fake::sctlr_mmu_on, fake::hsctlr_mmu_off, fake::id_mmfr0_lpae, 0, 0},
	 0x600001d3, 0, svc_mmu_on, fake::sctlr_mmu_on},
	{"u_boot_in_svc_mode", 40, {0x600001d3, fake::sctlr_mmu_on, fake::hsctlr_mmu_off, fake::id_mmfr0_lpae, 0, 0},
	 0x600001d3, 0x1b0, svc_mmu_on, fake::sctlr_mmu_on},
	{"u_boot_in_hyp_mode", 40, {fake::cpsr_hyp, fake::sctlr_mmu_off, fake::hsctlr_mmu_on, fake::id_mmfr0_lpae, 0, 0},
	 fake::cpsr_hyp, 0x1b0, "EFI stub: Entering in HYP mode with MMU enabled\n", fake::hsctlr_mmu_on},
};

class entry_boots : public entry, public testing::WithParamInterface<firmware_case> {};

TEST_P(entry_boots, kernel_finds_its_reservation_tree_tables_and_cpu_mode)
{
	const firmware_case &c = GetParam();
	fw.set_descriptor_size(c.descriptor_size);
	fake::cpu() = c.at_entry;
	if (c.runtime_services)
		offer_runtime_properties(fw, c.runtime_services);
	// The processor state changes during the exit call, so the exit half of the record must be
	// read after that call and not copied from the entry half.
	firmware_path::on_exit_boot_services(fw, 1, [&c] { fake::cpu().cpsr = c.cpsr_after_exit; });
	// The largest kernel that still fits; the failure case with 32 MiB lies on the other side of
	// the limit.
	fake::set_unpacked_kernel_size(kernel_room);
	fw.mark();

	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered) << "the entry returned " << hex(outcome.status);
	const fake::handover &h = *outcome.entered;
	EXPECT_EQ(fw.console(), booting + c.mode_line + generated);

	// The kernel 32 KiB above a 2 MiB boundary, its reservation from 12 KiB
	// above it for 32 MiB: room for the largest kernel and, below it, the
	// decompressor's 16 KiB table.
	EXPECT_EQ((h.r0 - 0x8000) % (2 * mib), 0u);
	// With the boundary at 0x40200000 the kernel is at 0x40208000 and its reservation starts at
	// 0x40203000.
	uint64_t reserve_addr = h.r0 - 0x5000;
	// Without this flag the loop would pass silently when no region starts at the reservation's
	// address.
	bool reserved = false;
	for (const fake::region &r : fw.memory_map()) {
		if (r.start == reserve_addr) {
			reserved = true;
			EXPECT_EQ(r.type, efi_loader_data);
			// 8192 pages of 4 KiB are the 32 MiB.
			EXPECT_EQ(r.pages, 8192u);
			EXPECT_EQ(r.end(), (uint64_t)h.r0 + kernel_room);
		}
	}
	EXPECT_TRUE(reserved);

	EXPECT_EQ(h.r2, fdt_totalsize(h.r1));
	EXPECT_EQ(property_of(h.r1, "/chosen", "bootargs"), text("console=ttyAMA0 root=/dev/vda"));

	// In order of installation: the firmware's own table was there before the entry ran, so it
	// comes first.
	std::vector<std::string> tables = {"cpu_mode_record_guid", "memreserve_entry_guid", "memory_map_snapshot_guid"};
	if (c.runtime_services)
		tables.insert(tables.begin(), "EFI_RT_PROPERTIES_TABLE_GUID");
	EXPECT_EQ(installed_tables(fw), tables);
	auto *record = (cpu_mode_record *)fw.table(cpu_mode_record_guid);
	// The record is read through this pointer below, so a missing table has to end the test here.
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->entry_cpsr, c.at_entry.cpsr);
	EXPECT_EQ(record->entry_sctlr, c.control);
	EXPECT_EQ(record->exit_cpsr, c.cpsr_after_exit);
	EXPECT_EQ(record->exit_sctlr, c.control);
	const uint8_t *reservation_entry = (const uint8_t *)fw.table(memreserve_entry_guid);
	std::optional<fake::pool_block> entry_block = firmware_path::pool_block_at(fw, reservation_entry);
	ASSERT_TRUE(entry_block);
	EXPECT_EQ(entry_block->size, 16u);
	// Loader data stays untouched after the exit, whereas a kernel may reuse boot services memory.
	EXPECT_EQ(entry_block->type, efi_loader_data);
	EXPECT_EQ(bytes(reservation_entry, reservation_entry + 16), bytes(16, 0));

	// The steps in their order, the initial RAM disk below its hard limit.
	std::vector<std::string> steps;
	// Keeps just the calls whose order matters here; allocations and console output are checked
	// elsewhere.
	for (const fake::call &k : fw.calls())
		if (k.name == "LocateHandle" || k.name.rfind("Step.", 0) == 0 || k.name == "ExitBootServices" ||
		    k.name == "SetVirtualAddressMap" || k.name == "InstallConfigurationTable")
			steps.push_back(k.name + (k.detail.empty() ? "" : " " + k.detail));
	// Graphics handles are looked for although there are none, and no frame-buffer step follows.
	// The address map comes after the exit, as it needs the final memory map.
	EXPECT_EQ(steps, (std::vector<std::string>{
				 "InstallConfigurationTable cpu_mode_record_guid",
				 "LocateHandle EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID",
				 "Step.obtain_initrd",
				 "Step.install_random_seed_table",
				 "InstallConfigurationTable memreserve_entry_guid",
				 "InstallConfigurationTable memory_map_snapshot_guid",
				 "ExitBootServices",
				 "SetVirtualAddressMap",
			 }));
	std::vector<fake::call> initrd = fw.calls_to("Step.obtain_initrd");
	ASSERT_EQ(initrd.size(), 1u);
	// The soft limit is the top of the 32-bit range, the hard limit depends on where the kernel
	// went, and the last argument is a null record pointer.
	EXPECT_EQ(initrd[0].args, (std::vector<uint64_t>{(uint64_t)(uintptr_t)fw.loaded_image(), 0xffffffff,
							  initrd_hard_limit(h.r0), 0}));

	// The line, the CPU-mode record, the reservation entry, the va_map
	// buffer and the snapshot.
	expect_held_for_the_kernel(h, 5);
}

INSTANTIATE_TEST_SUITE_P(firmwares, entry_boots, testing::ValuesIn(firmware_cases),
			 firmware_path::case_name<firmware_case>);

TEST_F(entry, quiet_hides_every_information_line)
{
	fw.set_load_options(u"quiet");
	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered);
	// The mode line and the hand-over messages are hidden too, yet the word itself still reaches
	// the kernel in bootargs.
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(property_of(outcome.entered->r1, "/chosen", "bootargs"), (bytes{'q', 'u', 'i', 'e', 't', 0}));
}

TEST_F(entry, empty_load_options_boot_with_the_defaults_and_keep_the_source_bootargs)
{
	fw.set_load_options_bytes({});
	// A source with its own bootargs: an empty command line must not replace them.
	bytes made = make_tree({{}, {{"model", text("firmware")}}, {{"chosen", {{"bootargs", text("root=/dev/vda")}}}}});
	void *tree = fw.place_pages(made.data(), made.size(), fake::efi_boot_services_data);
	fw.install_table(EFI_DTB_TABLE_GUID, tree);
	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered);
	// The empty line, the built-in line's parse, the empty line's parse.
	std::vector<fake::call> pools = fw.calls_to("AllocatePool");
	ASSERT_GE(pools.size(), 3u);
	// The second argument is the size. One byte is just the terminating NUL, so the built-in line
	// is empty as well.
	for (size_t i = 0; i < 3; i++)
		EXPECT_EQ(pools[i].args[1], 1u);
	// The tree is found through the configuration table, so the message about an empty DTB does
	// not appear.
	EXPECT_EQ(fw.console(), booting + svc_mmu_on +
					"EFI stub: Using DTB from configuration table\nEFI stub: Exiting boot services...\n");
	EXPECT_EQ(property_of(outcome.entered->r1, "/chosen", "bootargs"), text("root=/dev/vda"));
	EXPECT_EQ(skip_va_map, 0);
	EXPECT_EQ(fw.calls_to("SetVirtualAddressMap").size(), 1u);
}

// The option and the firmware's table can each rule out the virtual map, and neither can bring it
// back once the other has ruled it out.
struct properties_case {
	const char *name;
	const char16_t *options;
	uint32_t runtime_services; // 0: no table
	bool virtual_map;
};

void PrintTo(const properties_case &c, std::ostream *out)
{
	*out << c.name;
}

// SetVirtualAddressMap is bit 0x80: 0x1b0 has it, and 0x3f7f is 0x3fff without it. A missing table
// counts as full support.
const properties_case properties_cases[] = {
	{"no_table", u"console=ttyAMA0", 0, true},
	{"table_with_set_virtual_address_map", u"console=ttyAMA0", 0x1b0, true},
	{"table_without_set_virtual_address_map", u"console=ttyAMA0", 0x3f7f, false},
	{"novamap_and_no_table", u"efi=novamap", 0, false},
	{"novamap_and_a_table_with_set_virtual_address_map", u"efi=novamap", 0x3fff, false},
};

class entry_properties : public entry, public testing::WithParamInterface<properties_case> {};

TEST_P(entry_properties, virtual_map_is_set_only_when_allowed_and_offered)
{
	const properties_case &c = GetParam();
	fw.set_load_options(c.options);
	if (c.runtime_services)
		offer_runtime_properties(fw, c.runtime_services);
	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered);
	// The flag is also set when the table lacks the service, so it stands for the decision and not
	// just for the option.
	EXPECT_EQ(skip_va_map, c.virtual_map ? 0 : 1);
	EXPECT_EQ(fw.calls_to("SetVirtualAddressMap").size(), c.virtual_map ? 1u : 0u);
	// Without the map no va_map buffer: the pool holds four blocks.
	EXPECT_EQ(fw.pool_blocks().size(), c.virtual_map ? 5u : 4u);
}

INSTANTIATE_TEST_SUITE_P(tables, entry_properties, testing::ValuesIn(properties_cases),
			 firmware_path::case_name<properties_case>);

// The failing service and which of its calls fails, counted from 1 over the whole run.
struct memreserve_case {
	const char *name;
	const char *service;
	size_t nth;
	std::string message;
};

void PrintTo(const memreserve_case &c, std::ostream *out)
{
	*out << c.name;
}

// Pool: the line, its parse, the lowest fit's map, the CPU-mode record,
// then the entry; tables: the CPU-mode record, then the entry.
const memreserve_case memreserve_cases[] = {
	{"entry_not_allocated", "AllocatePool", 5, "EFI stub: ERROR: Failed to allocate memreserve entry!\n"},
	{"entry_not_installed", "InstallConfigurationTable", 2,
	 "EFI stub: ERROR: Failed to install memreserve config table!\n"},
};

class entry_memreserve : public entry, public testing::WithParamInterface<memreserve_case> {};

TEST_P(entry_memreserve, failure_is_reported_and_the_boot_goes_on)
{
	const memreserve_case &c = GetParam();
	// Both failures hit the reservation entry, which the kernel can do without: the boot must
	// report it and go on.
	fw.fail(c.service, efi_out_of_resources, c.nth);
	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered);
	// The message stands between the mode line and the work on the tree, which shows when the
	// entry is made.
	EXPECT_EQ(fw.console(), booting + svc_mmu_on + c.message + generated);
	EXPECT_EQ(installed_tables(fw), (std::vector<std::string>{"cpu_mode_record_guid", "memory_map_snapshot_guid"}));
	// No entry is left behind unpublished.
	expect_held_for_the_kernel(*outcome.entered, 4);
}

INSTANTIATE_TEST_SUITE_P(failures, entry_memreserve, testing::ValuesIn(memreserve_cases),
			 firmware_path::case_name<memreserve_case>);

// The number of adapters, the answers of the stubs and the steps that must follow from them.
struct graphics_case {
	const char *name;
	int adapters;
	framebuffer_script script;
	std::vector<std::string> steps;
};

void PrintTo(const graphics_case &c, std::ostream *out)
{
	*out << c.name;
}

// Without an adapter no record is asked for, and without a record nothing is configured. A record
// that could not be filled is released at once, while a filled one is not released before the
// hand-over.
const graphics_case graphics_cases[] = {
	{"no_adapter", 0, {true, efi_success}, {"Step.obtain_initrd", "Step.install_random_seed_table"}},
	{"no_record", 1, {false, efi_success},
	 {"Step.alloc_framebuffer_info", "Step.obtain_initrd", "Step.install_random_seed_table"}},
	{"unusable_adapters", 2, {true, efi_unsupported},
	 {"Step.alloc_framebuffer_info", "Step.configure_framebuffer", "Step.free_framebuffer_info",
	  "Step.obtain_initrd", "Step.install_random_seed_table"}},
	{"described", 1, {true, efi_success},
	 {"Step.alloc_framebuffer_info", "Step.configure_framebuffer", "Step.obtain_initrd",
	  "Step.install_random_seed_table"}},
};

class entry_graphics : public entry, public testing::WithParamInterface<graphics_case> {};

TEST_P(entry_graphics, frame_buffer_is_described_only_for_an_adapter_and_never_ends_the_boot)
{
	const graphics_case &c = GetParam();
	offer_graphics(fw, c.adapters);
	// Assigned after SetUp and before the entry runs, as the stubs read it when they are called.
	framebuffer = c.script;
	fake::outcome outcome = enter_image();
	ASSERT_TRUE(outcome.entered);
	std::vector<std::string> steps;
	// The "Step." prefix leaves out the firmware's own calls.
	for (const std::string &name : fw.names())
		if (name.rfind("Step.", 0) == 0)
			steps.push_back(name);
	EXPECT_EQ(steps, c.steps);
	// Runs zero times in the cases without a configuration; that the call is absent there is
	// proved by the step list.
	for (const fake::call &k : fw.calls_to("Step.configure_framebuffer")) {
		// The size is in bytes and not a count: two adapters give twice the size of a handle.
		EXPECT_EQ(k.args, (std::vector<uint64_t>{(uint64_t)(uintptr_t)framebuffer_record,
							 c.adapters * sizeof(efi_handle)}));
		EXPECT_EQ(k.detail, "EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID");
	}
}

INSTANTIATE_TEST_SUITE_P(adapters, entry_graphics, testing::ValuesIn(graphics_cases),
			 firmware_path::case_name<graphics_case>);

// 512 MiB above the 4 MiB boundary at or below the kernel, never wrapping
// below the kernel's region.
TEST(initrd_limit, lies_512_mib_above_the_kernel_or_at_the_top)
{
	struct limit_case {
		uint32_t image_addr, hard_limit;
	};
	// 0x40208000 rounds down to 0x40000000 and gives 0x60000000. 0xdfffffff rounds down to
	// 0xdfc00000 and still fits with 0xffc00000. From 0xe0000000 on the sum would pass 32 bits, so
	// the limit stays at 0xffffffff.
	const limit_case cases[] = {
		{0x40208000, 0x60000000},
		{0x40000000 + 0x200000 + 0x8000, 0x60000000},
		{0x003f8000, 0x20000000},
		{0xdfffffff, 0xffc00000},
		{0xe0000000, 0xffffffff},
		{0xe0008000, 0xffffffff},
		{0xffff8000, 0xffffffff},
	};
	for (const limit_case &c : cases)
		EXPECT_EQ(initrd_hard_limit(c.image_addr), c.hard_limit) << hex(c.image_addr);
}

} // namespace
