// The fake's TCG2 protocol, built with AddressSanitizer: each log and the
// final-events table end where their region of the memory map ends, a read
// past them is caught, and HashLogExtendEvent takes only a sound event.
#include "fake_firmware.h"
#include "fake_firmware_tcg2.h"

#include "efi/uefi_guids.h"

namespace {

using fake::bytes;

// The volatile access keeps the compiler from dropping a read whose result is unused, as in the
// death tests below.
uint8_t read(uint64_t address)
{
	return *(const volatile uint8_t *)(uintptr_t)address;
}

// Gives a log in the TCG 2 format only. The two fill bytes differ, so a test can tell which block
// it reads.
fake::tcg2_config config_of(size_t log_bytes, size_t table_bytes)
{
	fake::tcg2_config config;
	config.tcg_2 = fake::tcg2_log{};
	config.tcg_2->records = bytes(log_bytes, 0x11);
	config.final_events = bytes(table_bytes, 0x22);
	return config;
}

// The region of the map that holds the address, and the one right behind it.
std::pair<fake::region, fake::region> regions_at(fake::firmware &fw, uint64_t address)
{
	std::vector<fake::region> map = fw.memory_map();
	// Stops before the last region, because the result needs a neighbour behind it.
	for (size_t i = 0; i + 1 < map.size(); i++)
		if (map[i].start <= address && address < map[i].end())
			return {map[i], map[i + 1]};
	ADD_FAILURE() << "no region holds " << fake::hex(address);
	return {};
}

TEST(fake_tcg2, log_and_table_end_with_their_region)
{
	fake::firmware fw;
	fake::offer_tcg2(fw, config_of(100, 40));
	struct block {
		uint64_t start;
		size_t size;
		uint32_t type;
	};
	const block blocks[] = {
		{fake::tcg2_log_start(fw, fake::tcg2_event_log_format_tcg_2), 100, fake::efi_boot_services_data},
		{(uint64_t)(uintptr_t)fw.table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID), 40, fake::efi_acpi_memory_nvs},
	};
	for (const block &b : blocks) {
		auto [own, next] = regions_at(fw, b.start);
		EXPECT_EQ(own.type, b.type);
		// The block's last byte is the region's last byte: a 100-byte log starts 3996 bytes into
		// its page.
		EXPECT_EQ(own.end(), b.start + b.size);
		EXPECT_EQ(next.start, own.end());
		// The guard must have another type, or the map would show both as one region.
		EXPECT_NE(next.type, own.type);
		EXPECT_EQ(read(b.start + b.size - 1), b.type == fake::efi_acpi_memory_nvs ? 0x22 : 0x11);
	}
	EXPECT_EQ(fw.errors(), fake::nothing);
}

TEST(fake_tcg2, reads_past_the_log_or_the_table_are_caught)
{
	// This style runs the test binary again for the child process instead of going on from a bare
	// fork.
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The firmware is built inside the statement, so it exists only in the child that dies. Offset
	// 100 is the first byte behind the 100-byte log, already in the guard page.
	EXPECT_DEATH(
		{
			fake::firmware fw;
			fake::offer_tcg2(fw, config_of(100, 40));
			read(fake::tcg2_log_start(fw, fake::tcg2_event_log_format_tcg_2) + 100);
		},
		"use-after-poison");
	EXPECT_DEATH(
		{
			fake::firmware fw;
			fake::offer_tcg2(fw, config_of(100, 40));
			read((uint64_t)(uintptr_t)fw.table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID) + 40);
		},
		"use-after-poison");
}

TEST(fake_tcg2, hash_log_extend_event_takes_only_a_sound_event)
{
	fake::firmware fw;
	// An empty configuration offers neither logs nor a final-events table, but events can still be
	// measured.
	fake::offer_tcg2(fw, {});
	void *found = nullptr;
	ASSERT_EQ(fw.system_table()->boot_services->locate_protocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &found),
		  efi_success);
	auto *tcg2 = (efi_tcg2_protocol *)found;
	// Size, HeaderSize, HeaderVersion, PCRIndex, EventType, then 4 bytes.
	const bytes sound = {22, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0, 'd', 'a', 't', 'a'};
	// Each bad event breaks one rule: a HeaderSize of 13 instead of 14, PCR 24 where 23 is the
	// highest, and a Size of 17 where 18 is the least.
	const bytes header_13 = {22, 0, 0, 0, 13, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0, 'd', 'a', 't', 'a'};
	const bytes pcr_24 = {22, 0, 0, 0, 14, 0, 0, 0, 1, 0, 24, 0, 0, 0, 6, 0, 0, 0, 'd', 'a', 't', 'a'};
	const bytes short_size = {17, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 6, 0, 0, 0};
	const uint8_t *hashed = (const uint8_t *)fw.place(bytes{1, 2, 3});
	for (const bytes *bad : {&header_13, &pcr_24, &short_size})
		EXPECT_EQ(tcg2->hash_log_extend_event(tcg2, 0, (uintptr_t)hashed, 3, (const uint8_t *)fw.place(*bad)),
			  efi_invalid_parameter);
	// A refused event must leave no measurement behind, so that the accepted one below is the only
	// one.
	EXPECT_TRUE(fake::tcg2_measurements(fw).empty());
	ASSERT_EQ(tcg2->hash_log_extend_event(tcg2, 0, (uintptr_t)hashed, 3, (const uint8_t *)fw.place(sound)),
		  efi_success);
	auto measured = fake::tcg2_measurements(fw);
	ASSERT_EQ(measured.size(), 1u);
	EXPECT_EQ(measured[0].data, (bytes{1, 2, 3}));
	EXPECT_EQ(measured[0].event, sound);
	// The refused events lay in fake RAM, so the fake answered them with a status and noted no
	// error.
	EXPECT_EQ(fw.errors(), fake::nothing);
}

} // namespace
