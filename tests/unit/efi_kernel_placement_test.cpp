// The kernel's reservation and the CPU-mode record, against the fake
// firmware and the fake processor.
#include <string>
#include <vector>

#include "efi/cpu_mode.h"
#include "efi/kernel_placement.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_image.h"
#include "fake_processor.h"
#include "firmware_path.h"

namespace {

using fake::hex;
using firmware_path::installed_tables;

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t page = efi_page_size;

// Offsets are relative, so a row holds wherever the fake RAM starts. The block taken is 34 MiB and
// 32 MiB of it is kept, so head and tail add up to 2 MiB in each row.
struct placement_case {
	const char *name;
	uint64_t off;		    // of the free block from a 2 MiB boundary
	uint64_t kernel_base;	    // from that boundary
	uint64_t reserve_from_base; // reserve_addr - base
	uint64_t head;		    // bytes given back below the reservation
	uint64_t tail;		    // and above it
	bool moved_up;		    // the level-6 message
};

void PrintTo(const placement_case &c, std::ostream *out)
{
	*out << c.name;
}

// The kernel base is the lowest 2 MiB boundary whose 12 KiB mark is not below the block. A block 4
// KiB past a boundary keeps that boundary: the reservation starts 12 - 4 = 8 KiB into the block
// and 2 MiB - 8 KiB is left above. At 12 KiB past, it starts with the block and no head remains.
// At 16 KiB past, the base moves up 2 MiB and the reservation starts 2 MiB + 12 KiB - 16 KiB = 2
// MiB - 4 KiB into the block, with 4 KiB left above.
const placement_case placement_cases[] = {
	{"on_a_boundary", 0, 0, 12 * kib, 12 * kib, 2 * mib - 12 * kib, false},
	{"4_kib_past", 4 * kib, 0, 8 * kib, 8 * kib, 2 * mib - 8 * kib, false},
	{"12_kib_past", 12 * kib, 0, 0, 0, 2 * mib, false},
	{"16_kib_past", 16 * kib, 2 * mib, 2 * mib - 4 * kib, 2 * mib - 4 * kib, 4 * kib, true},
	{"4_kib_short_of_the_next", 2 * mib - 4 * kib, 2 * mib, 16 * kib, 16 * kib, 2 * mib - 16 * kib, true},
};

class kernel_placement : public fake::firmware_test, public testing::WithParamInterface<placement_case> {
protected:
	// The first 2 MiB boundary with a full 2 MiB of fake RAM below it.
	uint64_t boundary() const { return ((fw.ram_base() + 2 * mib - 1) & ~(2 * mib - 1)) + 2 * mib; }

	// Free memory from boundary() + off up: the firmware holds what lies
	// below, so the lowest fit starts there.
	uint64_t free_from(uint64_t off)
	{
		// The boundary lies at least 2 MiB above ram_base(), so the occupied region is not empty
		// even for an offset of 0.
		uint64_t base = boundary() + off;
		fw.add_region(fake::efi_boot_services_data, fw.ram_base(), (base - fw.ram_base()) / page);
		fw.mark();
		return base;
	}
};

TEST_P(kernel_placement, reservation_lies_inside_the_block_at_a_2_mib_kernel_base)
{
	const placement_case &c = GetParam();
	uint64_t base = free_from(c.off);
	uint32_t image_addr = 0, reserve_addr = 0, reserve_length = 0;
	ASSERT_EQ(place_decompressed_kernel(&image_addr, &reserve_addr, &reserve_length), efi_success);
	uint64_t kernel_base = boundary() + c.kernel_base;
	EXPECT_EQ(image_addr, kernel_base + 32 * kib);
	// Checked from the block with the row's number and again from the kernel base, so an error in
	// the row itself shows up too.
	EXPECT_EQ(reserve_addr, base + c.reserve_from_base);
	EXPECT_EQ(reserve_addr, kernel_base + 12 * kib);
	EXPECT_EQ(reserve_length, 32 * mib);

	std::vector<fake::call> taken = fw.calls_to("AllocatePages");
	ASSERT_EQ(taken.size(), 1u);
	// One request at a fixed address, for 32 MiB to keep and 2 MiB of slack to reach a boundary.
	// The third argument counts pages: 34 MiB / 4 KiB = 8704.
	EXPECT_EQ(taken[0].args, (std::vector<uint64_t>{efi_allocate_address, efi_loader_data, 34 * mib / page, base}));
	std::vector<std::vector<uint64_t>> given_back;
	for (const fake::call &f : fw.calls_to("FreePages"))
		given_back.push_back(f.args);
	std::vector<std::vector<uint64_t>> expected;
	// Without a head no call is expected, rather than a call for 0 pages. The tail is at least 4
	// KiB in every row, so its call is expected unconditionally, after that of the head.
	if (c.head)
		expected.push_back({base, c.head / page});
	expected.push_back({reserve_addr + 32 * mib, c.tail / page});
	EXPECT_EQ(given_back, expected);

	std::string message;
	if (c.moved_up)
		message = "EFI stub: Free memory starts at " + hex(base) + ", setting kernel_base to " + hex(kernel_base) +
			  "\n";
	EXPECT_EQ(fw.console(), message);

	// Exactly the 32 MiB stay held, as loader data.
	bool found = false;
	for (const fake::region &r : fw.memory_map())
		if (r.start == reserve_addr) {
			found = true;
			EXPECT_EQ(r.type, efi_loader_data);
			EXPECT_EQ(r.pages, 32 * mib / page);
		}
	EXPECT_TRUE(found) << "no region starts at the reservation";
	fw.keep(reserve_addr);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

INSTANTIATE_TEST_SUITE_P(offsets, kernel_placement, testing::ValuesIn(placement_cases),
			 firmware_path::case_name<placement_case>);

class kernel_steps : public fake::firmware_test {
protected:
	uint32_t image_addr = 0, reserve_addr = 0, reserve_length = 0;

	// The results go to the members, so that a test can free the reservation afterwards with
	// free_pages_sized().
	efi_status place() { return place_decompressed_kernel(&image_addr, &reserve_addr, &reserve_length); }
};

TEST_F(kernel_steps, debug_level_shows_the_kernel_and_reservation_addresses)
{
	log_threshold = 10;
	ASSERT_EQ(place(), efi_success);
	EXPECT_EQ(fw.console(), "EFI stub: DEBUG: image addr == " + hex(image_addr) + ", reserve_addr == " +
					hex(reserve_addr) + "\n");
	free_pages_sized(reserve_length, reserve_addr);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

struct size_word_case {
	uint32_t size;
	bool fits;
};

// Up to 32 MiB - 20 KiB fit between image_addr and the reservation's end.
TEST_F(kernel_steps, kernel_larger_than_the_reservation_is_refused_before_anything_is_taken)
{
	// image_addr lies 32 - 12 = 20 KiB into the reservation, so 33554432 - 20480 = 33533952 bytes
	// remain for the kernel, the number in the message. One byte more is refused, and 0xffffffff
	// shows that a size at the 32-bit limit does not wrap into a fitting one.
	const size_word_case cases[] = {
		{0, true},
		{32 * mib - 20 * kib, true},
		{32 * mib - 20 * kib + 1, false},
		{32 * mib, false},
		{0xffffffff, false},
	};
	for (const size_word_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes");
		fake::set_unpacked_kernel_size(c.size);
		fw.clear_calls();
		fw.clear_console();
		efi_status status = place();
		if (c.fits) {
			EXPECT_EQ(status, efi_success);
			EXPECT_EQ(fw.console(), "");
			// Released within the pass, so that the next size meets the same free memory and
			// leaks() is empty in both branches.
			free_pages_sized(reserve_length, reserve_addr);
		} else {
			EXPECT_EQ(status, efi_load_error);
			EXPECT_EQ(fw.console(), "EFI stub: ERROR: Kernel of " + std::to_string(c.size) +
							" bytes does not fit in the 33533952 bytes reserved for it\n");
			EXPECT_EQ(fw.names(), std::vector<std::string>{});
		}
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

TEST_F(kernel_steps, no_34_mib_block_leaves_nothing_behind)
{
	struct failure {
		const char *service;
		efi_status injected;
		// A failed map read comes back as efi_load_error and a refused candidate as efi_not_found,
		// while the status of a failed pool allocation passes through unchanged.
		efi_status returned;
	};
	const failure cases[] = {
		// The lowest fit reads the map first; a failed read is its answer.
		{"GetMemoryMap", efi_device_error, efi_load_error},
		{"AllocatePool", efi_out_of_resources, efi_out_of_resources},
		// The one candidate refused: no region fits.
		{"AllocatePages", efi_out_of_resources, efi_not_found},
	};
	for (const failure &c : cases) {
		SCOPED_TRACE(c.service);
		fw.clear_console();
		fw.fail(c.service, c.injected);
		EXPECT_EQ(place(), c.returned);
		EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
		EXPECT_EQ(fw.calls_to("FreePages").size(), 0u);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

// The mode is the low five bits of the CPSR, 0x1a for HYP. 0x600001d7 has 0x17 there and
// 0x600001ca has 0x0a, which lacks only bit 4 of 0x1a, so nothing short of comparing the whole
// field tells them apart.
struct mode_case {
	const char *what;
	// In each row the two control registers disagree about the MMU, so reading the wrong one
	// changes both the printed line and the recorded value.
	uint32_t cpsr, sctlr, hsctlr;
	const char *line;
	uint32_t control; // what entry_sctlr records
	bool reads_hsctlr;
};

// HSCTLR can only be read in HYP mode; every other mode reports SVC and SCTLR.
const mode_case mode_cases[] = {
	{"EDK2: SVC, MMU on", fake::cpsr_svc, fake::sctlr_mmu_on, fake::hsctlr_mmu_off,
	 "EFI stub: Entering in SVC mode with MMU enabled\n", fake::sctlr_mmu_on, false},
	{"SVC, MMU off", fake::cpsr_svc, fake::sctlr_mmu_off, fake::hsctlr_mmu_on,
	 "EFI stub: Entering in SVC mode with MMU disabled\n", fake::sctlr_mmu_off, false},
	{"U-Boot: HYP, HYP MMU on", fake::cpsr_hyp, fake::sctlr_mmu_off, fake::hsctlr_mmu_on,
	 "EFI stub: Entering in HYP mode with MMU enabled\n", fake::hsctlr_mmu_on, true},
	{"HYP, HYP MMU off", fake::cpsr_hyp, fake::sctlr_mmu_on, fake::hsctlr_mmu_off,
	 "EFI stub: Entering in HYP mode with MMU disabled\n", fake::hsctlr_mmu_off, true},
	{"abort mode", 0x600001d7, fake::sctlr_mmu_on, fake::hsctlr_mmu_off,
	 "EFI stub: Entering in SVC mode with MMU enabled\n", fake::sctlr_mmu_on, false},
	{"mode bits of HYP only in part", 0x600001ca, fake::sctlr_mmu_off, fake::hsctlr_mmu_on,
	 "EFI stub: Entering in SVC mode with MMU disabled\n", fake::sctlr_mmu_off, false},
};

TEST_F(kernel_steps, entry_mode_is_reported_recorded_and_published)
{
	for (const mode_case &c : mode_cases) {
		SCOPED_TRACE(c.what);
		// Assigning the whole processor state also sets the read counters back to 0, so the checks
		// on them count the reads of this row alone.
		fake::cpu() = {c.cpsr, c.sctlr, c.hsctlr, fake::id_mmfr0_lpae, 0, 0};
		fw.clear_console();
		ASSERT_EQ(record_entry_cpu_mode(), efi_success);
		EXPECT_EQ(fw.console(), c.line);
		EXPECT_EQ(fake::cpu().hsctlr_reads != 0, c.reads_hsctlr);
		EXPECT_EQ(fake::cpu().sctlr_reads != 0, !c.reads_hsctlr);
		ASSERT_NE(cpu_mode_record_ptr, nullptr);
		EXPECT_EQ(cpu_mode_record_ptr->entry_cpsr, c.cpsr);
		EXPECT_EQ(cpu_mode_record_ptr->entry_sctlr, c.control);
		EXPECT_EQ(fw.table(cpu_mode_record_guid), cpu_mode_record_ptr);
		std::optional<fake::pool_block> block = firmware_path::pool_block_at(fw, cpu_mode_record_ptr);
		ASSERT_TRUE(block);
		// Four 32-bit words: CPSR and control register at entry, and the same pair at exit.
		EXPECT_EQ(block->size, 16u);
		EXPECT_EQ(block->type, efi_loader_data);
		// Withdraw it for the next row.
		system_table->boot_services->install_configuration_table(&cpu_mode_record_guid, nullptr);
		// Freed only after the table entry is withdrawn, so the configuration table does not point
		// at released memory in between.
		system_table->boot_services->free_pool(cpu_mode_record_ptr);
	}
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(kernel_steps, exit_mode_completes_the_record_with_the_register_of_that_mode)
{
	for (const mode_case &c : mode_cases) {
		SCOPED_TRACE(c.what);
		// Distinct fill values show which words are written: the entry pair must survive and the
		// exit pair must change. The record is on the stack, so no earlier record_entry_cpu_mode()
		// is needed.
		cpu_mode_record record = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		cpu_mode_record_ptr = &record;
		fake::cpu() = {c.cpsr, c.sctlr, c.hsctlr, fake::id_mmfr0_lpae, 0, 0};
		fw.clear_calls();
		record_exit_cpu_mode();
		EXPECT_EQ(record.entry_cpsr, 0x11111111u);
		EXPECT_EQ(record.entry_sctlr, 0x22222222u);
		EXPECT_EQ(record.exit_cpsr, c.cpsr);
		EXPECT_EQ(record.exit_sctlr, c.control);
		EXPECT_EQ(fake::cpu().hsctlr_reads != 0, c.reads_hsctlr);
		// After the exit from boot services: no firmware call at all.
		EXPECT_EQ(fw.calls().size(), 0u);
	}
}

// ID_MMFR0[3:0] as a signed number: 5, 6 and 7 have the long descriptors;
// 8 to 15 are negative.
TEST_F(kernel_steps, processor_without_lpae_is_refused_with_its_table_installed_then_removed)
{
	for (uint32_t field = 0; field < 16; field++) {
		SCOPED_TRACE("VMSA field " + std::to_string(field));
		// The low four bits of 0x10201100 are zero, so the OR sets the field alone. 7 gives
		// 0x10201107 and is accepted; 8 gives 0x10201108, which is -8 as a signed field, and is
		// refused.
		fake::cpu().id_mmfr0 = 0x10201100 | field;
		fw.clear_calls();
		fw.clear_console();
		efi_status status = record_entry_cpu_mode();
		bool lpae = field >= 5 && field <= 7;
		const std::string mode_line = "EFI stub: Entering in SVC mode with MMU enabled\n";
		if (lpae) {
			EXPECT_EQ(status, efi_success);
			EXPECT_EQ(fw.console(), mode_line);
			EXPECT_EQ(installed_tables(fw), std::vector<std::string>{"cpu_mode_record_guid"});
			system_table->boot_services->install_configuration_table(&cpu_mode_record_guid, nullptr);
			system_table->boot_services->free_pool(cpu_mode_record_ptr);
		} else {
			EXPECT_EQ(status, efi_unsupported);
			EXPECT_EQ(fw.console(), mode_line + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
			// The record is published before the processor is refused, so the refusal has to undo
			// both steps: the second install passes a null table, which removes the entry, and the
			// pool block is freed last.
			EXPECT_EQ(fw.names(), (std::vector<std::string>{"AllocatePool", "InstallConfigurationTable",
									"InstallConfigurationTable", "FreePool"}));
			std::vector<fake::call> installs = fw.calls_to("InstallConfigurationTable");
			ASSERT_EQ(installs.size(), 2u);
			EXPECT_EQ(installs[0].detail, "cpu_mode_record_guid");
			EXPECT_NE(installs[0].args[1], 0u);
			EXPECT_EQ(installs[1].detail, "cpu_mode_record_guid");
			EXPECT_EQ(installs[1].args[1], 0u);
			EXPECT_EQ(fw.calls_to("FreePool")[0].args[0], installs[0].args[1]);
			EXPECT_EQ(installed_tables(fw), std::vector<std::string>{});
		}
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

TEST_F(kernel_steps, record_that_cannot_be_made_or_published_leaves_nothing)
{
	struct failure {
		const char *service;
		const char *message;
	};
	const failure cases[] = {
		{"AllocatePool", "EFI stub: ERROR: allocate_pool() failed\n"},
		{"InstallConfigurationTable", "EFI stub: ERROR: install_configuration_table() failed\n"},
	};
	for (const failure &c : cases) {
		SCOPED_TRACE(c.service);
		fw.clear_console();
		fw.fail(c.service, efi_out_of_resources);
		EXPECT_EQ(record_entry_cpu_mode(), efi_out_of_resources);
		// The mode line is printed before anything is allocated, so it precedes the error in both
		// rows. When publishing fails the pool block already exists, and the empty leaks() shows
		// that it was freed.
		EXPECT_EQ(fw.console(), std::string("EFI stub: Entering in SVC mode with MMU enabled\n") + c.message);
		EXPECT_EQ(installed_tables(fw), std::vector<std::string>{});
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

} // namespace
