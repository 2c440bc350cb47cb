// The fake firmware behaves as real firmware does where the stub relies on
// it, and misbehaves when asked to.
#include "fake_firmware.h"

#include <algorithm>
#include <cstring>

#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

using fake::bytes;
using fake::region;

constexpr uint64_t page = efi_page_size;
constexpr uint64_t ram = fake::ram_attributes;
constexpr uint32_t loader_data = efi_loader_data;
constexpr uint32_t conventional = efi_conventional_memory;
constexpr efi_guid guid_a = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr efi_guid guid_b = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

int stub_flag_for_reset = 0;
// Registers how to put the flag back to 0. The fixture test below writes 5 into it and expects
// SetUp() to undo that.
fake::stub_reset reset_flag([] { stub_flag_for_reset = 0; });

// Fixture for most tests here. It takes the services from the system table, so calls go through
// the function pointers that the code under test would use. The base class has built `fw` before
// these members are initialised from it.
class fake_firmware : public fake::firmware_test {
protected:
	efi_boot_services *bs = fw.system_table()->boot_services;
	efi_runtime_services *rt = fw.system_table()->runtime_services;
	uint64_t base = fw.ram_base();

	// The end of the free RAM below the firmware's own data at the top.
	uint64_t free_top() const { return fw.memory_map()[0].end(); }

	// The map through GetMemoryMap: a size probe, then a fetch with `room`
	// more bytes than the probe asked for.
	bytes fetch(efi_uintn room, efi_uintn &descriptor_size, efi_uintn &key)
	{
		// A size of 0 with no buffer is the probe: it must fail with EFI_BUFFER_TOO_SMALL and
		// leave the needed size in `size`.
		efi_uintn size = 0;
		uint32_t version = 0;
		EXPECT_EQ(bs->get_memory_map(&size, nullptr, &key, &descriptor_size, &version), efi_buffer_too_small);
		EXPECT_EQ(version, 1u);
		size += room;
		bytes buffer(size);
		EXPECT_EQ(bs->get_memory_map(&size, (efi_memory_descriptor *)buffer.data(), &key, &descriptor_size,
					     &version),
			  efi_success);
		// `size` now holds what the fetch reported, so the result has that length whatever room
		// was given.
		buffer.resize(size);
		return buffer;
	}

	// The root counts as an open file: a test must close it, or leaks() lists it.
	efi_file_protocol *open_root(efi_handle volume)
	{
		void *protocol = nullptr;
		EXPECT_EQ(bs->handle_protocol(volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &protocol), efi_success);
		auto *fs = (efi_simple_file_system_protocol *)protocol;
		efi_file_protocol *root = nullptr;
		EXPECT_EQ(fs->open_volume(fs, &root), efi_success);
		return root;
	}
};

TEST_F(fake_firmware, default_map_is_free_ram_below_the_firmware_data)
{
	std::vector<region> map = fw.memory_map();
	// A fresh firmware shows two regions: the free RAM from its base up, and the firmware's own
	// data reaching to the end of RAM.
	ASSERT_EQ(map.size(), 2u);
	EXPECT_EQ(map[0], (region{conventional, base, map[0].pages, ram, 0}));
	EXPECT_EQ(map[1].type, fake::efi_boot_services_data);
	EXPECT_EQ(map[1].end(), base + fw.ram_size());
	// RAM has to end at or below 4 GiB so that 32-bit code can address all of it.
	EXPECT_LE(base + fw.ram_size(), 0x100000000ull);
	EXPECT_EQ(fw.system_table()->header.signature, 0x5453595320494249ull);
	// The system table is itself part of the firmware's data, so it must lie in the upper region.
	EXPECT_GE((uint64_t)(uintptr_t)fw.system_table(), map[1].start);
	void *interface = nullptr;
	ASSERT_EQ(bs->handle_protocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface), efi_success);
	EXPECT_EQ(interface, fw.loaded_image());
}

TEST_F(fake_firmware, fixture_sets_the_stub_globals_as_at_load)
{
	EXPECT_EQ(system_table, fw.system_table());
	stub_flag_for_reset = 5;
	log_threshold = 10;
	// The fixture has already run SetUp() once before the test body. Running it again shows that
	// it restores both variables after they were changed.
	SetUp();
	EXPECT_EQ(stub_flag_for_reset, 0);
	EXPECT_EQ(log_threshold, 7);
}

TEST_F(fake_firmware, pages_split_and_merge_regions_and_change_the_key)
{
	efi_uintn key = fw.map_key();
	efi_physical_address a = base + 0x10000;
	ASSERT_EQ(bs->allocate_pages(efi_allocate_address, loader_data, 2, &a), efi_success);
	EXPECT_NE(fw.map_key(), key);
	std::vector<region> split = fw.memory_map();
	// The four regions are the free RAM below, the two allocated pages, the free RAM above them
	// and the firmware's data.
	ASSERT_EQ(split.size(), 4u);
	EXPECT_EQ(split[0], (region{conventional, base, 0x10, ram, 0}));
	EXPECT_EQ(split[1], (region{loader_data, base + 0x10000, 2, ram, 0}));
	EXPECT_EQ(split[2].start, base + 0x12000);

	// A neighbour of the same type and attribute merges into one region.
	efi_physical_address b = base + 0x12000;
	ASSERT_EQ(bs->allocate_pages(efi_allocate_address, loader_data, 1, &b), efi_success);
	EXPECT_EQ(fw.memory_map()[1], (region{loader_data, base + 0x10000, 3, ram, 0}));

	// Freeing the middle page splits it; freeing the rest restores the map.
	key = fw.map_key();
	ASSERT_EQ(bs->free_pages(base + 0x11000, 1), efi_success);
	EXPECT_NE(fw.map_key(), key);
	// The six are the free RAM below, page 0x10, the freed page 0x11, page 0x12, the free RAM
	// above and the firmware's data.
	EXPECT_EQ(fw.memory_map().size(), 6u);
	ASSERT_EQ(bs->free_pages(base + 0x10000, 1), efi_success);
	ASSERT_EQ(bs->free_pages(base + 0x12000, 1), efi_success);
	// The 2 stands for the pages in use when `split` was taken. The third page was still free
	// then, so split[2] already counts it.
	EXPECT_EQ(fw.memory_map(), (std::vector<region>{{conventional, base, split[0].pages + 2 + split[2].pages, ram, 0},
						      split[3]}));
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(fake_firmware, any_pages_and_max_address_take_the_highest_fit)
{
	// Memory above 4 GiB is never handed out by 32-bit firmware; of two
	// free ranges the higher one gives.
	fw.add_region(conventional, 0x200000000ull, 0x1000);
	// The reserved page cuts the free RAM in two, so index 0 is the lower part, 1 the reserved
	// page and 2 the upper part, whose end is the highest fit below 4 GiB.
	fw.add_region(fake::efi_reserved_memory_type, base + 0x200000, 1);
	uint64_t top = fw.memory_map()[2].end();
	efi_physical_address any = 0;
	ASSERT_EQ(bs->allocate_pages(efi_allocate_any_pages, loader_data, 4, &any), efi_success);
	EXPECT_EQ(any, top - 4 * page);

	// The limit is the last byte the allocation may use; the partial page
	// above the last whole one is not used.
	efi_physical_address below = base + 0x100000 + 0x800;
	// The limit is base + 0x100800. The last whole page below it ends at base + 0x100000, so two
	// pages start at base + 0xfe000.
	ASSERT_EQ(bs->allocate_pages(efi_allocate_max_address, loader_data, 2, &below), efi_success);
	EXPECT_EQ(below, base + 0x100000 - 2 * page);
	// Only one page fits below this limit and two are asked for. The failed call must leave the
	// address as it was passed in.
	efi_physical_address too_low = base + page - 1;
	EXPECT_EQ(bs->allocate_pages(efi_allocate_max_address, loader_data, 2, &too_low), efi_out_of_resources);
	EXPECT_EQ(too_low, base + page - 1);
	ASSERT_EQ(bs->free_pages(any, 4), efi_success);
	ASSERT_EQ(bs->free_pages(below, 2), efi_success);
}

// One request that must fail. The address handed in is the RAM base plus `offset`, and it must
// come back unchanged.
struct refusal_case {
	const char *what;
	uint32_t type, memory_type;
	efi_uintn pages;
	uint64_t offset; // from the RAM base
	efi_status expected;
};

TEST_F(fake_firmware, allocate_pages_refuses_what_firmware_refuses)
{
	fw.add_region(fake::efi_reserved_memory_type, base + 0x40000, 4);
	// The firmware's data is the last region of the map; the table below wants its distance from
	// the RAM base.
	uint64_t firmware_data = fw.memory_map().back().start - base;
	// "Across the hole" starts on the free page 0x3f000, but its second page, 0x40000, is
	// reserved. "More than RAM" asks for as many pages as RAM has in all, some of which the
	// firmware's data already takes.
	const refusal_case cases[] = {
		{"reserved hole", efi_allocate_address, loader_data, 1, 0x40000, efi_not_found},
		{"across the hole", efi_allocate_address, loader_data, 2, 0x3f000, efi_not_found},
		{"firmware data", efi_allocate_address, loader_data, 1, firmware_data, efi_not_found},
		{"unaligned", efi_allocate_address, loader_data, 1, 0x1800, efi_not_found},
		{"past the end of RAM", efi_allocate_address, loader_data, 2, fw.ram_size() - page, efi_not_found},
		{"conventional type", efi_allocate_any_pages, conventional, 1, 0, efi_invalid_parameter},
		{"persistent type", efi_allocate_any_pages, fake::efi_persistent_memory, 1, 0, efi_invalid_parameter},
		{"type past the last", efi_allocate_any_pages, fake::efi_max_memory_type, 1, 0, efi_invalid_parameter},
		{"allocation type 3", 3, loader_data, 1, 0, efi_invalid_parameter},
		{"no pages", efi_allocate_any_pages, loader_data, 0, 0, efi_invalid_parameter},
		{"more than RAM", efi_allocate_any_pages, loader_data, (efi_uintn)(fw.ram_size() / page), 0, efi_out_of_resources},
	};
	// Taken after the hole was added, so the comparison at the end shows only what the refused
	// calls did, which must be nothing.
	std::vector<region> before = fw.memory_map();
	for (const refusal_case &c : cases) {
		efi_physical_address address = base + c.offset;
		EXPECT_EQ(bs->allocate_pages(c.type, c.memory_type, c.pages, &address), c.expected) << c.what;
		EXPECT_EQ(address, base + c.offset) << c.what;
	}
	EXPECT_EQ(fw.memory_map(), before);
	// UEFI sets types from 0x70000000 to 0x7fffffff aside for OEM use, so this one is accepted
	// although it lies past the last standard type.
	efi_physical_address oem = 0;
	EXPECT_EQ(bs->allocate_pages(efi_allocate_any_pages, 0x70000001, 1, &oem), efi_success);
	EXPECT_EQ(bs->free_pages(oem, 1), efi_success);
}

TEST_F(fake_firmware, free_pages_refuses_what_was_not_allocated)
{
	efi_physical_address a = base;
	ASSERT_EQ(bs->allocate_pages(efi_allocate_address, loader_data, 2, &a), efi_success);
	// An unaligned address is answered with a status alone; only the two calls below it, on memory
	// never handed out, are noted as errors.
	EXPECT_EQ(bs->free_pages(base + 0x800, 1), efi_invalid_parameter);
	// Two pages were allocated and three are freed. The call must fail as a whole, so the leak
	// list below still shows both pages.
	EXPECT_EQ(bs->free_pages(base, 3), efi_not_found);
	EXPECT_EQ(bs->free_pages(fw.memory_map().back().start, 1), efi_not_found);
	EXPECT_EQ(fw.take_errors(),
		  (std::vector<std::string>{"FreePages(" + fake::hex(base) + ", 3) covers memory that AllocatePages did not hand out",
					    "FreePages(" + fake::hex(fw.memory_map().back().start) +
						    ", 1) covers memory that AllocatePages did not hand out"}));
	EXPECT_EQ(fw.leaks(), (std::vector<std::string>{"pages " + fake::hex(base) + "-" + fake::hex(base + 2 * page) +
							 " (2 pages, EfiLoaderData)"}));
	EXPECT_EQ(bs->free_pages(base, 2), efi_success);
}

TEST_F(fake_firmware, get_memory_map_probe_and_descriptor_sizes)
{
	// The structure itself is 40 bytes, so 40 leaves no padding, 48 leaves 8 bytes for each
	// descriptor and 56 leaves 16. Code that steps by sizeof instead of the reported size passes
	// only with 40.
	for (uint32_t descriptor_size : {48u, 40u, 56u}) {
		fw.set_descriptor_size(descriptor_size);
		efi_uintn size = 0, key = 0, reported_size = 0;
		uint32_t version = 0;
		ASSERT_EQ(bs->get_memory_map(&size, nullptr, &key, &reported_size, &version), efi_buffer_too_small);
		std::vector<region> map = fw.memory_map();
		EXPECT_EQ(size, map.size() * descriptor_size);
		EXPECT_EQ(reported_size, descriptor_size);
		EXPECT_EQ(key, 0u) << "the probe gives no key";

		// One byte too few must fail like the probe does, and must report the full size again.
		efi_uintn short_size = size - 1;
		bytes buffer(size + descriptor_size, 0);
		EXPECT_EQ(bs->get_memory_map(&short_size, (efi_memory_descriptor *)buffer.data(), &key, &reported_size,
					     &version),
			  efi_buffer_too_small);
		EXPECT_EQ(short_size, size);
		// The buffer has room for one descriptor too many; a successful call must lower the size
		// to what the map really takes.
		efi_uintn room = buffer.size();
		ASSERT_EQ(bs->get_memory_map(&room, (efi_memory_descriptor *)buffer.data(), &key, &reported_size, &version),
			  efi_success);
		EXPECT_EQ(room, size);
		EXPECT_EQ(key, fw.map_key());
		EXPECT_EQ(version, 1u);
		for (size_t i = 0; i < map.size(); i++) {
			efi_memory_descriptor d;
			// Descriptors lie descriptor_size apart, not sizeof apart, so each is copied out from
			// its own offset.
			std::memcpy(&d, buffer.data() + i * descriptor_size, sizeof d);
			EXPECT_EQ((region{d.type, d.physical_start, d.number_of_pages, d.attribute, d.virtual_start}), map[i]);
			// The bytes between the structure and the next descriptor must hold the known padding
			// value.
			for (size_t k = sizeof d; k < descriptor_size; k++)
				EXPECT_EQ(buffer[i * descriptor_size + k], fake::descriptor_padding_byte);
		}
	}
}

TEST_F(fake_firmware, map_grows_between_probe_and_fetch_by_exactly_the_asked_number)
{
	for (uint32_t growth : {1u, 32u, 33u}) {
		efi_uintn size = 0, key, descriptor_size;
		uint32_t version;
		// Arms the growth; the next probe only sets it off, and the map changes at the fetch that
		// follows.
		fw.grow_map_after_next_probe(growth);
		ASSERT_EQ(bs->get_memory_map(&size, nullptr, &key, &descriptor_size, &version), efi_buffer_too_small);
		efi_uintn probed = size;
		// Probes a second time to show that probing alone never grows the map: the size must be
		// the same as before.
		size = 0;
		EXPECT_EQ(bs->get_memory_map(&size, nullptr, &key, &descriptor_size, &version), efi_buffer_too_small)
			<< "the map grows only at a fetch";
		EXPECT_EQ(size, probed);
		// Room for 40 more descriptors covers the largest growth tried here, 33, so the fetch
		// succeeds at the first attempt.
		bytes buffer(probed + 40 * descriptor_size);
		size = buffer.size();
		ASSERT_EQ(bs->get_memory_map(&size, (efi_memory_descriptor *)buffer.data(), &key, &descriptor_size,
					     &version),
			  efi_success);
		EXPECT_EQ(size, probed + growth * descriptor_size) << growth;
		// The buffer is still large enough, so a second growth would show as a larger size here.
		efi_uintn again = buffer.size();
		ASSERT_EQ(bs->get_memory_map(&again, (efi_memory_descriptor *)buffer.data(), &key, &descriptor_size,
					     &version),
			  efi_success);
		EXPECT_EQ(again, size) << "growth happens once";
	}
}

TEST_F(fake_firmware, map_size_can_be_overstated_and_the_map_listed_downwards)
{
	efi_uintn descriptor_size, key;
	// The fetch reports 8 bytes more than it has descriptors for. The helper resizes its buffer to
	// the reported size, so the surplus shows in the length.
	fw.overstate_map_size_once(8);
	bytes overstated = fetch(0, descriptor_size, key);
	EXPECT_EQ(overstated.size(), fw.memory_map().size() * descriptor_size + 8);
	fw.list_map_descending(true);
	// memory_map() follows the chosen order too, so its first region can be compared with the
	// first descriptor of the fetch.
	std::vector<region> map = fw.memory_map();
	EXPECT_GT(map[0].start, map[1].start);
	bytes listed = fetch(0, descriptor_size, key);
	efi_memory_descriptor first;
	std::memcpy(&first, listed.data(), sizeof first);
	EXPECT_EQ(first.physical_start, map[0].start);
}

TEST_F(fake_firmware, pool_blocks_take_pages_of_their_type_in_the_map)
{
	std::vector<region> before = fw.memory_map();
	void *block = nullptr;
	// 5000 bytes do not fit into one 4096-byte page, so the map must show two pages of the block's
	// type between the free RAM and the firmware's data.
	ASSERT_EQ(bs->allocate_pool(efi_acpi_reclaim_memory, 5000, &block), efi_success);
	// Keeps the address as a number for the expected texts, which are still needed after the block
	// has been freed.
	uint64_t address = (uint64_t)(uintptr_t)block;
	EXPECT_EQ(address % 8, 0u);
	EXPECT_NE(address % page, 0u) << "pool is not page aligned on real firmware either";
	std::vector<region> map = fw.memory_map();
	ASSERT_EQ(map.size(), 3u);
	EXPECT_EQ(map[1].type, efi_acpi_reclaim_memory);
	EXPECT_EQ(map[1].pages, 2u);
	EXPECT_TRUE(address >= map[1].start && address + 5000 <= map[1].end());
	EXPECT_EQ(fw.pool_blocks().size(), 1u);
	EXPECT_EQ(fw.leaks(), (std::vector<std::string>{"pool block " + fake::hex(address) +
							 " (5000 bytes, EfiACPIReclaimMemory)"}));
	ASSERT_EQ(bs->free_pool(block), efi_success);
	// With its only block gone, the pool must give its pages back, and the free regions must merge
	// as before.
	EXPECT_EQ(fw.memory_map(), before);
	EXPECT_EQ(bs->free_pool(block), efi_invalid_parameter);
	EXPECT_EQ(bs->allocate_pool(conventional, 8, &block), efi_invalid_parameter);
	EXPECT_EQ(fw.take_errors(), (std::vector<std::string>{"FreePool(" + fake::hex(address) + ") of no pool block"}));
}

TEST_F(fake_firmware, configuration_tables_install_replace_and_remove)
{
	// The tables are never read here; the firmware only has to store and return these addresses.
	int a = 1, b = 2, c = 3;
	efi_system_table *st = fw.system_table();
	EXPECT_EQ(bs->install_configuration_table(&guid_a, &a), efi_success);
	EXPECT_EQ(bs->install_configuration_table(&guid_b, &b), efi_success);
	// The same GUID again must replace the pointer in place: the count stays 2 and the first entry
	// keeps its position.
	EXPECT_EQ(bs->install_configuration_table(&guid_a, &c), efi_success);
	ASSERT_EQ(st->number_of_table_entries, 2u);
	EXPECT_EQ(st->configuration_table[0].vendor_table, &c);
	EXPECT_EQ(st->configuration_table[1].vendor_table, &b);
	// Removing the first entry moves the second one down, so guid_b is now found at index 0.
	EXPECT_EQ(bs->install_configuration_table(&guid_a, nullptr), efi_success);
	ASSERT_EQ(st->number_of_table_entries, 1u);
	EXPECT_EQ(std::memcmp(&st->configuration_table[0].vendor_guid, &guid_b, sizeof guid_b), 0);
	EXPECT_EQ(bs->install_configuration_table(&guid_a, nullptr), efi_not_found);
	EXPECT_EQ(bs->install_configuration_table(nullptr, &a), efi_invalid_parameter);
	EXPECT_EQ(fw.table(guid_b), &b);
	EXPECT_EQ(fw.table(guid_a), nullptr);
	// Index 3 is the fourth call, the first removal. In the text the first three fields are
	// printed as numbers and the last eight bytes one after the other.
	EXPECT_EQ(fw.calls_to("InstallConfigurationTable")[3].detail, "11111111-2222-3333-0102-030405060708");
}

TEST_F(fake_firmware, locate_handle_probes_the_size_and_fills_the_buffer)
{
	efi_uintn size = 0;
	// With no handle carrying the protocol, the answer is EFI_NOT_FOUND and not a request for a
	// larger buffer.
	EXPECT_EQ(bs->locate_handle(efi_by_protocol, &guid_a, nullptr, &size, nullptr), efi_not_found);
	int x, y;
	efi_handle first = fw.add_handle("first"), second = fw.add_handle("second");
	fw.install(first, guid_a, &x);
	fw.install(second, guid_a, &y);
	fw.install(second, guid_b, &y);
	EXPECT_EQ(bs->locate_handle(efi_by_protocol, &guid_a, nullptr, &size, nullptr), efi_buffer_too_small);
	EXPECT_EQ(size, 2 * sizeof(efi_handle));
	// There is room for three handles but only two match, so the size must come back lowered. The
	// handles are listed in the order in which they were added.
	efi_handle handles[3] = {};
	size = sizeof handles;
	ASSERT_EQ(bs->locate_handle(efi_by_protocol, &guid_a, nullptr, &size, handles), efi_success);
	EXPECT_EQ(size, 2 * sizeof(efi_handle));
	EXPECT_EQ(handles[0], first);
	EXPECT_EQ(handles[1], second);
	void *interface = nullptr;
	EXPECT_EQ(bs->locate_protocol(&guid_b, nullptr, &interface), efi_success);
	EXPECT_EQ(interface, &y);
	// The handle exists but does not carry guid_b, which is EFI_UNSUPPORTED and not EFI_NOT_FOUND.
	EXPECT_EQ(bs->handle_protocol(first, &guid_b, &interface), efi_unsupported);
	EXPECT_EQ(fw.calls_to("HandleProtocol")[0].detail, "44444444-5555-6666-0102-030405060708");
}

struct device_path_case {
	const char *what;
	bytes path;
	const char *found; // handle name, or null for EFI_NOT_FOUND
	size_t remaining;  // bytes of the path before the remaining nodes
};

TEST_F(fake_firmware, locate_device_path_takes_the_longest_node_prefix)
{
	const bytes disk = fake::path::vendor_hardware(guid_a);
	const bytes partition = fake::path::vendor_media(guid_b);
	const bytes file = fake::path::file(u"\\EFI\\x.img");
	// Only the address of this variable is used, as an interface that is never called.
	int fs;
	efi_handle whole = fw.add_handle("disk"), part = fw.add_handle("partition"), other = fw.add_handle("other");
	fw.set_device_path(whole, disk);
	fw.install(whole, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
	fw.set_device_path(part, fake::path::join({disk, partition}));
	fw.install(part, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
	// A longer match without the protocol does not count.
	fw.set_device_path(other, fake::path::join({disk, partition, file}));
	// The text names the handle expected to win, and the last field says how many bytes of the
	// path its own nodes take up. With disk, partition and file, the partition wins over the disk
	// because it matches two nodes instead of one.
	const device_path_case cases[] = {
		{"partition and file", fake::path::join({disk, partition, file, fake::path::end()}), "partition",
		 disk.size() + partition.size()},
		{"the partition itself", fake::path::join({disk, partition, fake::path::end()}), "partition",
		 disk.size() + partition.size()},
		{"disk and file", fake::path::join({disk, file, fake::path::end()}), "disk", disk.size()},
		{"a lone file", fake::path::join({file, fake::path::end()}), nullptr, 0},
		{"another partition", fake::path::join({disk, fake::path::vendor_media(guid_a), fake::path::end()}), "disk",
		 disk.size()},
		{"second instance ignored", fake::path::join({disk, fake::path::end_instance(), partition, fake::path::end()}),
		 "disk", disk.size()},
	};
	for (const device_path_case &c : cases) {
		// The call moves `path` forward past the matched nodes, so the copy's start is kept to
		// measure how far it went.
		bytes copy = c.path;
		efi_device_path *path = (efi_device_path *)copy.data();
		efi_handle device = nullptr;
		efi_status status = bs->locate_device_path(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &path, &device);
		if (!c.found) {
			EXPECT_EQ(status, efi_not_found) << c.what;
			// A failed search must leave the caller's pointer at the start of the path.
			EXPECT_EQ((uint8_t *)path, copy.data()) << c.what;
			continue;
		}
		ASSERT_EQ(status, efi_success) << c.what;
		EXPECT_EQ(device, std::string(c.found) == "disk" ? whole : part) << c.what;
		EXPECT_EQ((uint8_t *)path - copy.data(), (ptrdiff_t)c.remaining) << c.what;
	}
}

TEST_F(fake_firmware, device_path_from_text_names_devices_or_makes_one_file_node)
{
	void *interface = nullptr;
	// The converter is optional: it cannot be located until the test offers it.
	EXPECT_EQ(bs->locate_protocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface), efi_not_found);
	fw.offer_device_path_from_text();
	ASSERT_EQ(bs->locate_protocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface), efi_success);
	auto *from_text = (efi_device_path_from_text_protocol *)interface;
	const bytes disk = fake::path::vendor_hardware(guid_a);
	// The second argument is the text that names this volume; the conversions below must turn it
	// back into the volume's own path.
	fw.add_volume(disk, u"VenHw(11111111-2222-3333-0102-030405060708)");
	struct {
		const char16_t *text;
		bytes nodes;
	} cases[] = {
		{u"VenHw(11111111-2222-3333-0102-030405060708)/\\EFI\\dtb",
		 fake::path::join({disk, fake::path::file(u"\\EFI\\dtb"), fake::path::end()})},
		{u"VenHw(11111111-2222-3333-0102-030405060708)", fake::path::join({disk, fake::path::end()})},
		{u"EFI\\boot\\x.img", fake::path::join({fake::path::file(u"EFI\\boot\\x.img"), fake::path::end()})},
	};
	for (const auto &c : cases) {
		efi_device_path *path = from_text->convert_text_to_device_path(c.text);
		ASSERT_NE(path, nullptr);
		EXPECT_EQ(bytes((uint8_t *)path, (uint8_t *)path + c.nodes.size()), c.nodes) << fake::utf8(c.text);
		// The converted path is a pool block owned by the caller, so it is the one leak until
		// free_pool() below releases it.
		EXPECT_EQ(fw.leaks().size(), 1u) << "the stub frees the converted path";
		ASSERT_EQ(bs->free_pool(path), efi_success);
	}
	// The conversion returns a pointer and no status, so an injected failure can be seen only as
	// null.
	fw.fail("DevicePathFromText.ConvertTextToDevicePath", efi_out_of_resources);
	EXPECT_EQ(from_text->convert_text_to_device_path(u"x"), nullptr);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(fake_firmware, variables_keep_sizes_attributes_and_deletions)
{
	const uint32_t attributes = efi_variable_bootservice_access | efi_variable_runtime_access;
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, attributes, {1, 2});
	fw.set_variable(u"BootOnly", EFI_GLOBAL_VARIABLE, efi_variable_bootservice_access, {7});
	uint8_t data[4] = {};
	uint32_t got = 0;
	// The variable holds 2 bytes and the buffer is said to hold 1, so the call must fail, report 2
	// and write no data.
	efi_uintn size = 1;
	EXPECT_EQ(rt->get_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &got, &size, data), efi_buffer_too_small);
	EXPECT_EQ(size, 2u);
	EXPECT_EQ(data[0], 0) << "nothing written into a short buffer";
	size = sizeof data;
	EXPECT_EQ(rt->get_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &got, &size, data), efi_success);
	EXPECT_EQ(size, 2u);
	EXPECT_EQ(got, attributes);
	EXPECT_EQ(data[1], 2);
	// The GUID is part of a variable's identity: the same name under another GUID does not exist.
	// The null attributes pointer shows that this output may be left out.
	EXPECT_EQ(rt->get_variable(u"SecureBoot", &mok_variable_guid, nullptr, &size, data), efi_not_found);
	// Writing no data deletes the variable, so the same call a second time finds nothing to
	// delete.
	EXPECT_EQ(rt->set_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, attributes, 0, nullptr), efi_success);
	EXPECT_FALSE(fw.find_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE));
	EXPECT_EQ(rt->set_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, attributes, 0, nullptr), efi_not_found);
	uint8_t value = 9;
	EXPECT_EQ(rt->set_variable(u"New", &guid_a, attributes, 1, &value), efi_success);
	EXPECT_EQ(fw.find_variable(u"New", guid_a)->data, bytes{9});
	EXPECT_EQ(fw.calls_to("GetVariable")[0].detail, "SecureBoot EFI_GLOBAL_VARIABLE");

	// After the exit only runtime variables are seen.
	efi_uintn key = fw.map_key();
	// Ends boot services for the checks that follow. "BootOnly" lacks the runtime attribute and
	// must vanish, while "New" was written with it and must remain.
	ASSERT_EQ(bs->exit_boot_services(fw.image_handle(), key), efi_success);
	size = sizeof data;
	EXPECT_EQ(rt->get_variable(u"BootOnly", &EFI_GLOBAL_VARIABLE, nullptr, &size, data), efi_not_found);
	EXPECT_EQ(rt->get_variable(u"New", &guid_a, nullptr, &size, data), efi_success);
}

TEST_F(fake_firmware, files_open_read_and_describe_themselves)
{
	efi_handle volume = fw.add_volume(fake::path::vendor_hardware(guid_a));
	fw.add_file(volume, "EFI\\Boot\\initrd.img", bytes(10, 0x42));
	fw.add_file(volume, "EFI\\short.img", bytes{1, 2, 3});
	// Caps a single read at 4 bytes, so a caller has to loop to get the whole file.
	fw.limit_reads(volume, "EFI\\Boot\\initrd.img", 4);
	// The file holds 3 bytes but will claim 8, so a caller that trusts FileSize waits for bytes
	// that never come.
	fw.overstate_size(volume, "EFI\\short.img", 8);
	efi_file_protocol *root = open_root(volume);
	efi_file_protocol *file = nullptr;
	EXPECT_EQ(root->open(root, &file, u"efi\\missing", efi_file_mode_read, 0), efi_not_found);
	EXPECT_EQ(root->open(root, &file, u"EFI/Boot/initrd.img", efi_file_mode_read, 0), efi_not_found)
		<< "'/' is no separator";
	EXPECT_EQ(root->open(root, &file, u"EFI\\Boot\\initrd.img", efi_file_mode_read | fake::efi_file_mode_write, 0),
		  efi_write_protected);
	EXPECT_EQ(root->open(root, &file, u"EFI\\Boot\\initrd.img", 4, 0), efi_invalid_parameter);

	// Names compare without case; paths are relative to the directory.
	efi_file_protocol *dir = nullptr;
	ASSERT_EQ(root->open(root, &dir, u"efi\\BOOT", efi_file_mode_read, 0), efi_success);
	ASSERT_EQ(dir->open(dir, &file, u"INITRD.IMG", efi_file_mode_read, 0), efi_success);
	uint8_t buffer[16] = {};
	std::vector<efi_uintn> reads;
	// Each read asks for 16 bytes and gets at most 4, so the 10 bytes arrive as 4, 4 and 2. The
	// fourth read succeeds with 0, which is how the end of the file is told.
	for (int i = 0; i < 4; i++) {
		efi_uintn n = sizeof buffer;
		ASSERT_EQ(file->read(file, &n, buffer), efi_success);
		reads.push_back(n);
	}
	EXPECT_EQ(reads, (std::vector<efi_uintn>{4, 4, 2, 0}));

	// GetInfo: the size needed when the buffer is short, then FileSize and the name.
	efi_file_protocol *short_file = nullptr;
	// A leading backslash starts from the root of the volume, although the open goes through the
	// handle of another directory.
	ASSERT_EQ(dir->open(dir, &short_file, u"\\EFI\\short.img", efi_file_mode_read, 0), efi_success);
	efi_uintn size = sizeof(efi_file_info);
	// The buffer is read through a cast to efi_file_info, which has 64-bit fields, so it must be
	// aligned for them.
	alignas(8) uint8_t info[128];
	EXPECT_EQ(short_file->get_info(short_file, &EFI_FILE_INFO_ID, &size, info), efi_buffer_too_small);
	// The name follows the fixed part with its terminator: 9 characters and the zero are 10 units,
	// or 20 bytes.
	EXPECT_EQ(size, sizeof(efi_file_info) + sizeof(u"short.img"));
	size = sizeof info;
	ASSERT_EQ(short_file->get_info(short_file, &EFI_FILE_INFO_ID, &size, info), efi_success);
	EXPECT_EQ(((efi_file_info *)info)->file_size, 8u);
	EXPECT_EQ(fake::from_units((const char16_t *)(info + sizeof(efi_file_info))), u"short.img");
	EXPECT_EQ(short_file->get_info(short_file, &EFI_GLOBAL_VARIABLE, &size, info), efi_unsupported);
	efi_uintn n = sizeof buffer;
	ASSERT_EQ(short_file->read(short_file, &n, buffer), efi_success);
	EXPECT_EQ(n, 3u);
	ASSERT_EQ(short_file->read(short_file, &n, buffer), efi_success);
	EXPECT_EQ(n, 0u) << "the bytes end before the size FileSize claims";

	// Listed from the oldest handle to the newest, with the names as stored and not in the case
	// used to open them.
	EXPECT_EQ(fw.open_files(), (std::vector<std::string>{"volume 0:\\", "volume 0:\\EFI\\Boot",
							      "volume 0:\\EFI\\Boot\\initrd.img", "volume 0:\\EFI\\short.img"}));
	for (efi_file_protocol *f : {short_file, file, dir, root})
		EXPECT_EQ(f->close(f), efi_success);
	EXPECT_EQ(fw.leaks(), fake::nothing);
	EXPECT_EQ(file->close(file), efi_invalid_parameter);
	EXPECT_EQ(fw.take_errors(), (std::vector<std::string>{"File.Close on a file handle that is not open"}));
}

TEST_F(fake_firmware, failure_injection_counts_uses_of_one_name)
{
	// The second AllocatePool fails once and the ones from the third on fail without end. The
	// first FreePool is answered with success without being carried out.
	fw.fail("AllocatePool", efi_out_of_resources, 2);
	fw.fail("AllocatePool", efi_device_error, 3, fake::always);
	fw.fail("FreePool", efi_success);
	void *blocks[5] = {};
	std::vector<efi_status> answers;
	for (void *&block : blocks)
		answers.push_back(bs->allocate_pool(loader_data, 16, &block));
	EXPECT_EQ(answers, (std::vector<efi_status>{efi_success, efi_out_of_resources, efi_device_error,
						     efi_device_error, efi_device_error}));
	// An injected success does nothing either: the block is still held.
	EXPECT_EQ(bs->free_pool(blocks[0]), efi_success);
	EXPECT_EQ(fw.pool_blocks().size(), 1u);
	EXPECT_EQ(bs->free_pool(blocks[0]), efi_success);
	// Injected calls are recorded like real ones, with their arguments, so a test can see what was
	// asked for even when the fake did nothing.
	std::vector<fake::call> pool = fw.calls_to("AllocatePool");
	ASSERT_EQ(pool.size(), 5u);
	EXPECT_FALSE(pool[0].injected);
	EXPECT_TRUE(pool[1].injected);
	EXPECT_EQ(pool[1].status, efi_out_of_resources);
	EXPECT_EQ(pool[1].args, (std::vector<uint64_t>{loader_data, 16}));
	EXPECT_EQ(pool[1].detail, "EfiLoaderData");
	EXPECT_EQ(fw.names(), (std::vector<std::string>{"AllocatePool", "AllocatePool", "AllocatePool", "AllocatePool",
							 "AllocatePool", "FreePool", "FreePool"}));
}

TEST_F(fake_firmware, leaks_list_what_was_taken_and_not_given_back)
{
	efi_physical_address pages = 0;
	void *block = nullptr;
	efi_event event = nullptr;
	ASSERT_EQ(bs->allocate_pages(efi_allocate_any_pages, loader_data, 3, &pages), efi_success);
	ASSERT_EQ(bs->allocate_pool(loader_data, 40, &block), efi_success);
	ASSERT_EQ(bs->create_event(efi_evt_timer, 0, nullptr, nullptr, &event), efi_success);
	efi_handle volume = fw.add_volume(fake::path::vendor_hardware(guid_a));
	efi_file_protocol *root = open_root(volume);
	// The list goes by kind, not by time: the file was opened after the event was created, yet it
	// stands before it.
	EXPECT_EQ(fw.leaks(),
		  (std::vector<std::string>{
			  "pages " + fake::hex(pages) + "-" + fake::hex(pages + 3 * page) + " (3 pages, EfiLoaderData)",
			  "pool block " + fake::hex((uint64_t)(uintptr_t)block) + " (40 bytes, EfiLoaderData)",
			  "open file volume 0:\\", "event " + fake::hex((uint64_t)(uintptr_t)event)}));

	// What is handed on is declared kept; a table points at what it keeps.
	fw.keep(pages + page);
	// Once the block is installed as a table, keep_installed_tables() takes it off the leak list
	// without being given its address.
	ASSERT_EQ(bs->install_configuration_table(&guid_a, block), efi_success);
	fw.keep_installed_tables();
	ASSERT_EQ(root->close(root), efi_success);
	ASSERT_EQ(bs->close_event(event), efi_success);
	EXPECT_EQ(fw.leaks(), fake::nothing);

	// A mark forgets what was taken before it.
	void *earlier = nullptr;
	ASSERT_EQ(bs->allocate_pool(loader_data, 8, &earlier), efi_success);
	// The block is still allocated, but leaks() now reports only what is taken after this point.
	fw.mark();
	EXPECT_EQ(fw.leaks(), fake::nothing);
	fw.keep(uint64_t{0x10});
	EXPECT_EQ(fw.take_errors(),
		  (std::vector<std::string>{"keep(0x10): no page range or pool block of the code under test is there"}));
}

TEST_F(fake_firmware, exit_checks_the_key_and_ends_boot_services)
{
	// The key is read before the allocation. The new block changes the map and with it the key, so
	// this one must be refused and boot services must go on.
	efi_uintn stale = fw.map_key();
	void *block = nullptr;
	ASSERT_EQ(bs->allocate_pool(loader_data, 8, &block), efi_success);
	EXPECT_EQ(bs->exit_boot_services(fw.image_handle(), stale), efi_invalid_parameter);
	EXPECT_FALSE(fw.exited());
	efi_memory_descriptor map[1] = {};
	// The address map can be set only after the exit; calling it earlier also counts as an error
	// of the code under test.
	EXPECT_EQ(rt->set_virtual_address_map(sizeof map, sizeof map[0], 1, map), efi_unsupported);
	EXPECT_EQ(fw.take_errors(), (std::vector<std::string>{"SetVirtualAddressMap before ExitBootServices"}));
	ASSERT_EQ(bs->exit_boot_services(fw.image_handle(), fw.map_key()), efi_success);
	EXPECT_TRUE(fw.exited());

	// Added after the exit, so that it cannot make the key used above stale.
	fw.add_region(efi_runtime_services_code, 0x10000000, 4, efi_memory_runtime);
	// The fields are type, padding, physical start, virtual start, pages and attribute: the region
	// at 0x10000000 is to appear at 0x20000000.
	map[0] = {efi_runtime_services_code, 0, 0x10000000, 0x20000000, 4, efi_memory_runtime};
	// Descriptor version 2 is refused. That failed call does not use up the one chance, as the
	// next call still succeeds; the one after it is refused.
	EXPECT_EQ(rt->set_virtual_address_map(sizeof map, sizeof map[0], 2, map), efi_invalid_parameter);
	ASSERT_EQ(rt->set_virtual_address_map(sizeof map, sizeof map[0], 1, map), efi_success);
	EXPECT_EQ(rt->set_virtual_address_map(sizeof map, sizeof map[0], 1, map), efi_unsupported);
	ASSERT_TRUE(fw.virtual_map_given());
	EXPECT_EQ(fw.virtual_map_given()->descriptors, bytes((uint8_t *)map, (uint8_t *)map + sizeof map));
	std::vector<region> map_after = fw.memory_map();
	// The fake's own map must now show the virtual address that was handed over for this region.
	EXPECT_NE(std::find(map_after.begin(), map_after.end(),
			    region{efi_runtime_services_code, 0x10000000, 4, efi_memory_runtime, 0x20000000}),
		  map_after.end());

	// Boot services have ended, so even freeing a valid block is an error, and the recorded text
	// is all that is checked.
	bs->free_pool(block);
	EXPECT_EQ(fw.take_errors(), (std::vector<std::string>{"FreePool called after ExitBootServices"}));
}

TEST_F(fake_firmware, console_text_reads_as_written_in_the_code)
{
	efi_simple_text_output_protocol *out = fw.system_table()->con_out;
	ASSERT_EQ(out->output_string(out, u"EFI stub: "), efi_success);
	ASSERT_EQ(out->output_string(out, u"Booting \x00e9\r\nnext\r\n"), efi_success);
	// Two writes join into one text, "\r\n" reads as a plain newline, and the one unit 0x00e9
	// becomes two UTF-8 bytes.
	EXPECT_EQ(fw.console(), "EFI stub: Booting \xc3\xa9\nnext\n");
	EXPECT_EQ(fw.system_table()->con_in, nullptr);
	// A failed write must leave no text on the console, so the same string is expected once more.
	fw.fail("ConOut.OutputString", efi_device_error);
	EXPECT_EQ(out->output_string(out, u"lost"), efi_device_error);
	EXPECT_EQ(fw.console(), "EFI stub: Booting \xc3\xa9\nnext\n");
}

class fake_firmware_with_keys : public fake::firmware_test {
protected:
	// Console input has to be chosen before the firmware is built, so the setting goes through the
	// base constructor. with_keys() is static because no object exists yet at that point.
	fake_firmware_with_keys() : firmware_test(with_keys()) {}
	static fake::config with_keys()
	{
		fake::config c;
		c.console_input = true;
		return c;
	}
};

TEST_F(fake_firmware_with_keys, a_queued_key_signals_before_the_timer)
{
	efi_boot_services *bs = fw.system_table()->boot_services;
	efi_simple_text_input_protocol *in = fw.system_table()->con_in;
	ASSERT_NE(in, nullptr);
	efi_event timer = nullptr;
	ASSERT_EQ(bs->create_event(efi_evt_timer, 0, nullptr, nullptr, &timer), efi_success);
	// UEFI counts timers in units of 100 ns, so this is 10 seconds, as long as the 10000000
	// microseconds of the stall below.
	ASSERT_EQ(bs->set_timer(timer, efi_timer_relative, 100000000), efi_success);
	// The key comes first in the list, so index 0 means a key and index 1 the timer.
	efi_event events[2] = {in->wait_for_key, timer};
	// 9 is no valid index here, so the check below shows that the call wrote one.
	efi_uintn index = 9;
	ASSERT_EQ(bs->wait_for_event(2, events, &index), efi_success);
	EXPECT_EQ(index, 1u) << "no key: the timer fires";
	efi_input_key key;
	EXPECT_EQ(in->read_key_stroke(in, &key), efi_not_ready);
	fw.queue_key(u'2');
	ASSERT_EQ(bs->wait_for_event(2, events, &index), efi_success);
	EXPECT_EQ(index, 0u);
	ASSERT_EQ(in->read_key_stroke(in, &key), efi_success);
	EXPECT_EQ(key.unicode_char, u'2');
	ASSERT_EQ(bs->stall(10000000), efi_success);
	EXPECT_EQ(fw.stalled_microseconds(), 10000000u);
	// The key event belongs to the firmware and is not listed; only the timer made by this test
	// has to be closed.
	EXPECT_EQ(fw.leaks(), (std::vector<std::string>{"event " + fake::hex((uint64_t)(uintptr_t)timer)}));
	ASSERT_EQ(bs->close_event(timer), efi_success);
	EXPECT_EQ(bs->close_event(in->wait_for_key), efi_invalid_parameter);
	EXPECT_EQ(fw.take_errors(),
		  (std::vector<std::string>{"CloseEvent of an event the code under test did not create"}));
}

TEST_F(fake_firmware, load_file2_answers_the_size_probe_on_the_remaining_path)
{
	fw.offer_initrd(bytes(300, 7));
	bytes path = fake::path::join({fake::path::vendor_media(VETRA_EFI_INITRD_MEDIA_GUID), fake::path::end()});
	// The search moves this pointer past the vendor node to the end node, which is the path that
	// the load calls below expect.
	efi_device_path *remaining = (efi_device_path *)path.data();
	efi_handle device = nullptr;
	ASSERT_EQ(bs->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &device), efi_success);
	void *interface = nullptr;
	ASSERT_EQ(bs->handle_protocol(device, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface), efi_success);
	auto *load = (efi_load_file2_protocol *)interface;
	efi_uintn size = 0;
	// Handing over the full path instead of the remaining one must fail, so a caller that forgets
	// to use the moved pointer is noticed.
	EXPECT_EQ(load->load_file(load, (efi_device_path *)path.data(), 0, &size, nullptr), efi_not_found);
	// The third argument is the boot policy, and Load File 2 does not support a true one.
	EXPECT_EQ(load->load_file(load, remaining, 1, &size, nullptr), efi_unsupported);
	// Size 0 with no buffer asks for the size; the second call then loads all 300 bytes.
	EXPECT_EQ(load->load_file(load, remaining, 0, &size, nullptr), efi_buffer_too_small);
	EXPECT_EQ(size, 300u);
	bytes buffer(300);
	ASSERT_EQ(load->load_file(load, remaining, 0, &size, buffer.data()), efi_success);
	EXPECT_EQ(buffer, bytes(300, 7));
}

TEST_F(fake_firmware, pci_devices_read_and_write_their_command_register)
{
	// The fields not set here keep their defaults; the name checked at the end, "pci 2:0.0", shows
	// device and function as 0.
	fake::pci_device bridge;
	bridge.bus = 2;
	bridge.class_code = 0x0604;
	bridge.command = 0x0007;
	efi_handle handle = fw.add_pci_device(bridge);
	void *interface = nullptr;
	ASSERT_EQ(bs->handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface), efi_success);
	auto *pci = (efi_pci_io_protocol *)interface;
	efi_uintn segment, bus = 0, device, function;
	ASSERT_EQ(pci->get_location(pci, &segment, &bus, &device, &function), efi_success);
	EXPECT_EQ(bus, 2u);
	uint16_t value = 0;
	ASSERT_EQ(pci->pci_read(pci, efi_pci_io_width_uint16, 0x0a, 1, &value), efi_success);
	EXPECT_EQ(value, 0x0604);
	value = 0x0003;
	ASSERT_EQ(pci->pci_write(pci, efi_pci_io_width_uint16, 0x04, 1, &value), efi_success);
	// Reads the fake's stored device directly, so the check does not depend on the read call
	// tested above.
	EXPECT_EQ(fw.pci(handle).command, 0x0003);
	// The flags are set on the stored device itself, so they take effect with the next call on the
	// same protocol.
	fw.pci(handle).write_fails = true;
	EXPECT_EQ(pci->pci_write(pci, efi_pci_io_width_uint16, 0x04, 1, &value), efi_device_error);
	fw.pci(handle).class_read_fails = true;
	EXPECT_EQ(pci->pci_read(pci, efi_pci_io_width_uint16, 0x0a, 1, &value), efi_device_error);
	EXPECT_EQ(bs->disconnect_controller(handle, nullptr, nullptr), efi_success);
	EXPECT_EQ(fw.disconnected(), std::vector<efi_handle>{handle});
	// The call's detail is the name the handle was given when the device was added.
	EXPECT_EQ(fw.calls_to("DisconnectController")[0].detail, "pci 2:0.0");
}

} // namespace
