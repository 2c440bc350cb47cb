// Under AddressSanitizer the fake poisons the fake RAM that nobody holds and
// the bytes right after what it hands out, so a stub that reads past a
// block, into freed memory or into free RAM is stopped where it reads.
#include "fake_firmware.h"

namespace {

// Each table row yields an address that nobody holds, and a one-byte read there must end the
// process with AddressSanitizer's use-after-poison report. The second test reads held bytes,
// mostly the last one of each piece, and must survive, so together they pin the border to the
// byte. The read goes through a volatile pointer because its result is often unused and the
// compiler could otherwise drop it.
uint8_t read(const void *address)
{
	return *(const volatile uint8_t *)address;
}

TEST(fake_firmware_asan, reads_where_nothing_is_held_are_caught)
{
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	struct reach {
		const char *what;
		const uint8_t *(*where)(fake::firmware &fw);
	};
	const reach reaches[] = {
		{"past a pool block",
		 [](fake::firmware &fw) {
			 void *block = nullptr;
			 fw.system_table()->boot_services->allocate_pool(efi_loader_data, 13, &block);
			 return (const uint8_t *)block + 13;
		 }},
		{"into a freed pool block",
		 [](fake::firmware &fw) {
			 void *block = nullptr;
			 fw.system_table()->boot_services->allocate_pool(efi_loader_data, 64, &block);
			 fw.system_table()->boot_services->free_pool(block);
			 return (const uint8_t *)block;
		 }},
		{"into freed pages",
		 [](fake::firmware &fw) {
			 efi_physical_address pages = 0;
			 fw.system_table()->boot_services->allocate_pages(efi_allocate_any_pages, efi_loader_data, 2, &pages);
			 fw.system_table()->boot_services->free_pages(pages, 2);
			 // Offset 4096 is the first byte of the second page, so poisoning only the first freed
			 // page would not pass.
			 return (const uint8_t *)(uintptr_t)(pages + 4096);
		 }},
		{"into free RAM", [](fake::firmware &fw) { return (const uint8_t *)(uintptr_t)fw.ram_base(); }},
		{"past the load options",
		 [](fake::firmware &fw) {
			 fw.set_load_options_bytes({'q', 0, 'x'});
			 return (const uint8_t *)fw.loaded_image()->load_options + 3;
		 }},
	};
	// The fake is built inside the death statement, so it lives only in the child process that the
	// report ends.
	for (const reach &r : reaches)
		EXPECT_DEATH(
			{
				fake::firmware fw;
				read(r.where(fw));
			},
			"use-after-poison")
			<< r.what;
}

TEST(fake_firmware_asan, what_is_held_reads_freely)
{
	fake::firmware fw;
	void *block = nullptr;
	ASSERT_EQ(fw.system_table()->boot_services->allocate_pool(efi_loader_data, 13, &block), efi_success);
	efi_physical_address pages = 0;
	ASSERT_EQ(fw.system_table()->boot_services->allocate_pages(efi_allocate_any_pages, efi_loader_data, 1, &pages),
		  efi_success);
	fw.set_load_options_bytes({'q', 0, 'x'});
	// Offset 12 is the last of the 13 bytes; 0xcc is what the test expects in pool memory nobody
	// has written.
	EXPECT_EQ(read((const uint8_t *)block + 12), 0xcc);
	read((const uint8_t *)(uintptr_t)(pages + 4095));
	EXPECT_EQ(read((const uint8_t *)fw.loaded_image()->load_options + 2), 'x');
	EXPECT_EQ(read(fw.system_table()), 'I');
}

} // namespace
