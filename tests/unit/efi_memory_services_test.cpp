// The memory services against the fake firmware: the map snapshot with its
// slack, allocations below a limit and at the lowest fit, release by byte
// size, and the configuration-table lookup. Every failure path leaves
// nothing behind.
#include "fake_firmware.h"

#include <algorithm>

#include "efi/memory_services.h"
#include "efi/uefi_guids.h"

namespace {

using fake::bytes;
using fake::region;

constexpr uint64_t page = efi_page_size;
constexpr uint64_t mib = 1 << 20;
// The usual RAM attributes plus the hot-pluggable bit, so that this bit alone sets the region
// apart from one that free_at makes by default.
constexpr uint64_t hot_pluggable = efi_memory_hot_pluggable | fake::ram_attributes;

// Each test calls the memory services directly and then judges them by what the firmware in fw
// recorded: the order and arguments of the calls, the installed tables and the blocks still held.
class memory_services : public fake::firmware_test {
protected:
	// The snapshot's descriptors as regions.
	static std::vector<region> regions_of(memory_map_snapshot *snapshot)
	{
		std::vector<region> out;
		// The count comes from the bytes the firmware wrote, not from buffer_size, which also
		// covers the unused slack. The stride is the snapshot's own descriptor_size, which need
		// not equal the size of the record type: the tests run with 40 and 48.
		for (efi_uintn i = 0; i < snapshot->memory_map_size / snapshot->descriptor_size; i++) {
			efi_memory_descriptor *d = descriptor_at(snapshot->descriptors, snapshot->descriptor_size, i);
			out.push_back({d->type, d->physical_start, d->number_of_pages, d->attribute, d->virtual_start});
		}
		return out;
	}

	// Gives a snapshot back as its owner must: unpublished first.
	void release(memory_map_snapshot *snapshot, bool installed)
	{
		efi_boot_services *bs = fw.system_table()->boot_services;
		// Installing a null pointer under the GUID removes its entry. This has to come before
		// free_pool, or the table would point at a freed block.
		if (installed) {
			ASSERT_EQ(bs->install_configuration_table(&memory_map_snapshot_guid, nullptr), efi_success);
		}
		ASSERT_EQ(bs->free_pool(snapshot), efi_success);
	}
};

// One round of probe, allocation and fetch: growth is the number of descriptors the map gains
// between the size probe and the fetch.
struct growth_case {
	uint32_t descriptor_size;
	uint32_t growth;
	bool install;
	efi_status expected;
};

TEST_F(memory_services, snapshot_holds_the_map_with_room_for_32_more_descriptors)
{
	// 32 extra descriptors are the most that fit and 33 the first count that does not. The limit
	// is in descriptors, so it is the same for strides of 40 and 48 bytes.
	const growth_case cases[] = {
		{48, 0, false, efi_success},	      {48, 0, true, efi_success},
		{48, 32, false, efi_success},	      {48, 32, true, efi_success},
		{40, 32, true, efi_success},	      {48, 33, false, efi_buffer_too_small},
		{48, 33, true, efi_buffer_too_small}, {40, 33, true, efi_buffer_too_small},
	};
	for (const growth_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.descriptor_size << " bytes, growth " << c.growth
						<< (c.install ? ", installed" : ""));
		fw.set_descriptor_size(c.descriptor_size);
		// The growth takes effect only after the size probe, so the buffer is sized for the old
		// map while the fetch has to deliver the larger one.
		fw.grow_map_after_next_probe(c.growth);
		fw.clear_calls();
		// Read before the fetch, since this is the count the probe reports and the expected buffer
		// size is built on it.
		size_t at_probe = fw.memory_map().size();
		memory_map_snapshot *snapshot = nullptr;
		ASSERT_EQ(fetch_memory_map(&snapshot, c.install), c.expected);

		std::vector<std::string> expected_calls{"GetMemoryMap", "AllocatePool"};
		if (c.install)
			expected_calls.push_back("InstallConfigurationTable");
		expected_calls.push_back("GetMemoryMap");
		uint32_t pool_type = c.install ? efi_acpi_reclaim_memory : efi_loader_data;
		// With a stride of 48 the slack is 32 * 48 = 1536 bytes, with 40 it is 1280.
		efi_uintn space = (at_probe + 32) * c.descriptor_size;
		// One pool block holds both the snapshot header and the descriptors, so a single FreePool
		// gives everything back.
		EXPECT_EQ(fw.calls_to("AllocatePool")[0].args,
			  (std::vector<uint64_t>{pool_type, sizeof(memory_map_snapshot) + space}));
		// When the map has outgrown the buffer, a published snapshot is first withdrawn by a
		// second InstallConfigurationTable and then freed. The reverse order would leave a table
		// entry to freed memory for a moment.
		if (c.expected != efi_success) {
			if (c.install)
				expected_calls.push_back("InstallConfigurationTable");
			expected_calls.push_back("FreePool");
			EXPECT_EQ(fw.names(), expected_calls);
			EXPECT_EQ(snapshot, nullptr);
			EXPECT_EQ(fw.table(memory_map_snapshot_guid), nullptr);
			EXPECT_EQ(fw.leaks(), fake::nothing);
			continue;
		}
		EXPECT_EQ(fw.names(), expected_calls);
		ASSERT_NE(snapshot, nullptr);
		EXPECT_EQ(snapshot->buffer_size, space);
		EXPECT_EQ(snapshot->descriptor_size, c.descriptor_size);
		EXPECT_EQ(snapshot->descriptor_version, 1u);
		EXPECT_EQ(snapshot->map_key, fw.map_key());
		EXPECT_EQ(regions_of(snapshot), fw.memory_map());
		// Without added growth the map still ends one entry longer than at the probe, although
		// only the pool allocation and perhaps the table install came in between. Some slack is
		// therefore needed even on a quiet system. With growth 32 the total is exactly at_probe +
		// 32, which fills the buffer to the last descriptor.
		EXPECT_EQ(fw.memory_map().size(), at_probe + c.growth + (c.growth ? 0 : 1));
		EXPECT_EQ(fw.table(memory_map_snapshot_guid), c.install ? snapshot : nullptr);
		// The snapshot belongs to the caller after a success, so it has to go back before the leak
		// check.
		release(snapshot, c.install);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

TEST_F(memory_services, published_snapshot_is_installed_before_the_map_is_read_into_it)
{
	memory_map_snapshot *snapshot = nullptr;
	ASSERT_EQ(fetch_memory_map(&snapshot, true), efi_success);
	std::vector<fake::call> installs = fw.calls_to("InstallConfigurationTable");
	ASSERT_EQ(installs.size(), 1u);
	EXPECT_EQ(installs[0].detail, "memory_map_snapshot_guid");
	// The second argument is the table pointer: the entry names the very block the caller
	// receives, not a copy.
	EXPECT_EQ(installs[0].args[1], (uint64_t)(uintptr_t)snapshot);
	std::vector<std::string> names = fw.names();
	// Installing a table may itself allocate memory and change the map. With the fetch as the last
	// call, the map and its key also cover the effect of the install.
	EXPECT_EQ(names, (std::vector<std::string>{"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
						    "GetMemoryMap"}));
	EXPECT_EQ(fw.calls_to("GetMemoryMap")[1].args[1], (uint64_t)(uintptr_t)snapshot->descriptors);
	// ACPI reclaim memory outlives the boot services, so the next stage can still read a published
	// snapshot. An unpublished one is plain loader data.
	EXPECT_EQ(fw.pool_blocks()[0].type, efi_acpi_reclaim_memory);
	// The block stays published on purpose here, so the firmware is told not to count installed
	// tables as leaks.
	fw.keep_installed_tables();
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// An empty service name means that no call is made to fail; the fault then lies in the descriptor
// size or in the overstated map size.
struct snapshot_failure_case {
	const char *what;
	const char *service; // fails at its `nth` use with `status`
	size_t nth;
	efi_status status;
	uint32_t descriptor_size;
	efi_uintn overstated; // bytes the fetch claims past what it wrote
	efi_status expected;
	std::vector<std::string> calls_with_install;
};

TEST_F(memory_services, snapshot_failures_leave_nothing_behind)
{
	const std::vector<std::string> probe_only{"GetMemoryMap"};
	// The full run with its undo: the second InstallConfigurationTable withdraws the entry and
	// FreePool follows.
	const std::vector<std::string> fetched{"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
					       "GetMemoryMap", "InstallConfigurationTable", "FreePool"};
	// The probe passes a buffer that is too small on purpose, so any answer but "buffer too
	// small", even success, ends in efi_load_error with nothing allocated. An error of the fetch
	// itself is handed on unchanged. A stride of 32 is less than the 40 bytes of a descriptor's
	// fields, and 64 descriptors too many overrun a slack of 32; both are found after the fetch
	// and so need the full undo.
	const snapshot_failure_case cases[] = {
		{"probe answers success", "GetMemoryMap", 1, efi_success, 48, 0, efi_load_error, probe_only},
		{"probe answers an error", "GetMemoryMap", 1, efi_device_error, 48, 0, efi_load_error, probe_only},
		{"probe answers invalid parameter", "GetMemoryMap", 1, efi_invalid_parameter, 48, 0, efi_load_error,
		 probe_only},
		{"no pool", "AllocatePool", 1, efi_out_of_resources, 48, 0, efi_out_of_resources,
		 {"GetMemoryMap", "AllocatePool"}},
		{"table refused", "InstallConfigurationTable", 1, efi_out_of_resources, 48, 0, efi_out_of_resources,
		 {"GetMemoryMap", "AllocatePool", "InstallConfigurationTable", "FreePool"}},
		{"fetch fails", "GetMemoryMap", 2, efi_device_error, 48, 0, efi_device_error, fetched},
		{"descriptors shorter than the record", "", 0, 0, 32, 0, efi_load_error, fetched},
		{"map size past the buffer", "", 0, 0, 48, 64 * 48, efi_load_error, fetched},
	};
	for (bool install : {true, false}) {
		for (const snapshot_failure_case &c : cases) {
			// Without publishing there is no such call to refuse, so the injected failure would
			// stay unused.
			if (!install && std::string(c.service) == "InstallConfigurationTable")
				continue;
			SCOPED_TRACE(std::string(c.what) + (install ? ", installed" : ""));
			fw.clear_calls();
			fw.set_descriptor_size(c.descriptor_size);
			if (*c.service)
				fw.fail(c.service, c.status, c.nth);
			fw.overstate_map_size_once(c.overstated);
			memory_map_snapshot *snapshot = nullptr;
			EXPECT_EQ(fetch_memory_map(&snapshot, install), c.expected);
			EXPECT_EQ(snapshot, nullptr);
			std::vector<std::string> expected = c.calls_with_install;
			// Without publishing both the install and its withdrawal drop out: the six calls of a
			// failed fetch become GetMemoryMap, AllocatePool, GetMemoryMap, FreePool.
			if (!install)
				expected.erase(std::remove(expected.begin(), expected.end(), "InstallConfigurationTable"),
					       expected.end());
			EXPECT_EQ(fw.names(), expected);
			EXPECT_EQ(fw.table(memory_map_snapshot_guid), nullptr);
			EXPECT_EQ(fw.tables().size(), 0u);
			EXPECT_EQ(fw.leaks(), fake::nothing);
		}
	}
}

TEST_F(memory_services, refetch_reads_the_current_map_into_the_same_block)
{
	memory_map_snapshot *snapshot = nullptr;
	ASSERT_EQ(fetch_memory_map(&snapshot, true), efi_success);
	efi_uintn key = snapshot->map_key;
	efi_physical_address pages = fw.ram_base() + 0x100000;
	// A page taken from the middle of RAM changes the map, so the old key and descriptors are out
	// of date before the refetch.
	ASSERT_EQ(fw.system_table()->boot_services->allocate_pages(efi_allocate_address, efi_loader_data, 1, &pages),
		  efi_success);
	// The refetch has to succeed even with this field at zero, which shows that the room for the
	// map is not taken from the size of the last one.
	snapshot->memory_map_size = 0;
	ASSERT_EQ(refetch_memory_map(snapshot), efi_success);
	EXPECT_NE(snapshot->map_key, key);
	EXPECT_EQ(regions_of(snapshot), fw.memory_map());
	EXPECT_EQ(fw.table(memory_map_snapshot_guid), snapshot);
	// The one allocation is that of the first fetch; the refetch asks for no new block.
	EXPECT_EQ(fw.calls_to("AllocatePool").size(), 1u);

	fw.fail("GetMemoryMap", efi_device_error);
	// Unlike a failed first fetch, a failed refetch undoes nothing: the block stays allocated and
	// published, and the test releases it itself.
	EXPECT_EQ(refetch_memory_map(snapshot), efi_device_error);
	EXPECT_EQ(fw.table(memory_map_snapshot_guid), snapshot) << "the caller decides what to give up";
	free_pages_sized(page, (uint32_t)pages);
	release(snapshot, true);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// highest is the last address the caller allows, limit_asked the value it becomes once lowered to
// the end of a page.
struct below_case {
	uint32_t highest;
	uint32_t size;
	uint64_t limit_asked; // what AllocatePages is given
	uint64_t pages;
	efi_status expected;
};

TEST_F(memory_services, pages_below_end_on_a_page_boundary_at_or_below_the_limit)
{
	// Free memory that ends at 1 GiB, below the fake RAM, with nothing
	// behind it: only its addresses are handed out.
	fw.add_region(efi_conventional_memory, 0x3ff00000, 0x100);
	// The end of the highest free region below 4 GiB. The firmware hands out pages from the top
	// down, so with no tighter limit an allocation ends here.
	uint64_t top = 0;
	for (const region &r : fw.memory_map())
		if (r.type == efi_conventional_memory && r.end() <= 0x100000000ull)
			top = std::max(top, r.end());
	// A limit of 0x40000800 is lowered to 0x3fffffff, because the page at 0x40000000 would reach
	// past it. 4097 bytes take two pages. 2 MiB are 512 pages, but only the 256 added above lie
	// below 1 GiB, so that request fails.
	const below_case cases[] = {
		{0xffffffff, 4096, 0xffffffff, 1, efi_success},
		{0x3fffffff, 8192, 0x3fffffff, 2, efi_success},
		{0x40000800, 4096, 0x3fffffff, 1, efi_success},
		{0x3fffffff, 4097, 0x3fffffff, 2, efi_success},
		{0x3fffffff, 2 * mib, 0x3fffffff, 512, efi_out_of_resources},
	};
	for (const below_case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.highest << " " << c.size);
		fw.clear_calls();
		// A recognisable value that must still be there after a failure: the address is written on
		// success only.
		uint32_t address = 0x5a5a5a5a;
		ASSERT_EQ(alloc_pages_below(c.size, &address, c.highest), c.expected);
		std::vector<fake::call> calls = fw.calls_to("AllocatePages");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].args,
			  (std::vector<uint64_t>{efi_allocate_max_address, efi_loader_data, c.pages, c.limit_asked}));
		if (c.expected != efi_success) {
			EXPECT_EQ(address, 0x5a5a5a5au);
			EXPECT_EQ(fw.leaks(), fake::nothing);
			continue;
		}
		uint64_t end = c.limit_asked == 0xffffffff ? top : 0x40000000;
		// For 8192 bytes below 0x3fffffff this is 0x40000000 - 0x2000 = 0x3fffe000.
		EXPECT_EQ(address, end - c.pages * page);
		free_pages_sized(c.size, address);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

struct free_case {
	uint32_t size;
	std::vector<uint64_t> freed; // pages of the FreePages call, none when empty
};

TEST_F(memory_services, pages_freed_by_byte_size)
{
	// Sizes round up to whole pages, so 1 byte frees one page and 4097 bytes free two. Size 0
	// makes no FreePages call at all.
	const free_case cases[] = {{1, {1}}, {4096, {1}}, {4097, {2}}, {8192, {2}}, {0, {}}};
	for (const free_case &c : cases) {
		SCOPED_TRACE(c.size);
		efi_physical_address pages = 0;
		ASSERT_EQ(fw.system_table()->boot_services->allocate_pages(efi_allocate_any_pages, efi_loader_data, 2,
									   &pages),
			  efi_success);
		fw.clear_calls();
		free_pages_sized(c.size, (uint32_t)pages);
		std::vector<fake::call> calls = fw.calls_to("FreePages");
		ASSERT_EQ(calls.size(), c.freed.size());
		uint64_t freed = c.freed.empty() ? 0 : c.freed[0];
		if (freed) {
			EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{pages, freed}));
		}
		// Gives back what the call under test left of the two pages: after one freed page the
		// second, 4096 bytes at pages + 4096; after size 0 both.
		if (freed < 2)
			free_pages_sized(2 * page - freed * page, (uint32_t)(pages + freed * page));
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

// One search: the regions laid over the default map, the request, an optional failing service and
// the outcome.
struct lowest_fit_case {
	const char *what;
	std::vector<region> regions; // laid over the default map before the call
	bool descending;
	uint32_t size, alignment, minimum;
	const char *refuse;	  // a service that fails, "" for none
	size_t refusals;	  // that many uses from the first
	uint64_t expected;	  // the address, or 1 for the RAM base
	efi_status status;
	size_t attempts;	  // AllocatePages calls: one per region that could hold it
};

// Marks "the RAM base" in the case table, which is built outside a test body where fw cannot be
// asked. No real result can be 1, since starts are page aligned.
constexpr uint64_t ram_base = 1;
// 34 MiB is 0x2200000 bytes or 8704 pages, the block size behind the region ends worked out in the
// cases.
constexpr uint32_t kernel_block = 34 * mib;
constexpr uint64_t kernel_pages = kernel_block / page;

region free_at(uint64_t start, uint64_t pages, uint64_t attribute = fake::ram_attributes)
{
	return {efi_conventional_memory, start, pages, attribute, 0};
}

class lowest_fit : public memory_services, public testing::WithParamInterface<lowest_fit_case> {};

TEST_P(lowest_fit, takes_the_first_suitable_region_in_map_order)
{
	const lowest_fit_case &c = GetParam();
	for (const region &r : c.regions)
		fw.add_region(r.type, r.start, r.pages, r.attribute);
	fw.list_map_descending(c.descending);
	if (*c.refuse)
		fw.fail(c.refuse, efi_not_found, 1, c.refusals);
	uint32_t address = 0x5a5a5a5a;
	ASSERT_EQ(alloc_pages_lowest_fit(c.size, c.alignment, &address, c.minimum), c.status);
	// This holds on success and on failure: the map is needed only during the search and must not
	// stay behind in the pool.
	EXPECT_EQ(fw.pool_blocks().size(), 0u) << "the snapshot is freed";
	// Regions ruled out by type, attribute, size or address cost no firmware call, so the count
	// shows which ones were really tried.
	EXPECT_EQ(fw.calls_to("AllocatePages").size(), c.attempts);
	if (c.status != efi_success) {
		EXPECT_EQ(address, 0x5a5a5a5au);
		EXPECT_EQ(fw.leaks(), fake::nothing);
		return;
	}
	uint64_t expected = c.expected == ram_base ? fw.ram_base() : c.expected;
	EXPECT_EQ(address, expected);
	std::vector<fake::call> allocations = fw.calls_to("AllocatePages");
	ASSERT_FALSE(allocations.empty());
	// The search computes the start itself and asks for exactly that address. The byte size is
	// rounded up, so 100 bytes ask for one page.
	EXPECT_EQ(allocations.back().args, (std::vector<uint64_t>{efi_allocate_address, efi_loader_data,
								   (c.size + page - 1) / page, expected}));
	std::vector<region> map = fw.memory_map();
	// The map must now have an entry that begins at the result and is loader data, which proves
	// the pages were taken and not merely found.
	auto taken = std::find_if(map.begin(), map.end(), [&](const region &r) { return r.start == expected; });
	ASSERT_NE(taken, map.end());
	EXPECT_EQ(taken->type, efi_loader_data);
	free_pages_sized(c.size, address);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// With 2 MiB alignment, 0x10001000 moves up to 0x10200000; the region ends at 0x12201000, which
// leaves 0x2001000 of the needed 0x2200000 bytes, so the next region serves. A minimum of
// 0x10123456 with alignment 0x10000 starts at 0x10130000. A minimum of 0x10200000 in a region
// ending at 0x12300000 leaves 0x2100000, again too little. When every start is refused, two
// attempts are made: the laid region and the default RAM. A failed snapshot gives efi_load_error
// whatever the firmware answered.
const lowest_fit_case lowest_fit_cases[] = {
	{"the RAM start when nothing comes first", {}, false, kernel_block, 4096, 0, "", 0, ram_base, efi_success, 1},
	{"a hot-pluggable region is passed over",
	 {free_at(0x10000000, 4 * kernel_pages, hot_pluggable), free_at(0x18000000, kernel_pages)},
	 false, kernel_block, 4096, 0, "", 0, 0x18000000, efi_success, 1},
	{"an exact fit on the alignment", {free_at(0x10200000, kernel_pages)}, false, kernel_block, 2 * mib, 0, "", 0,
	 0x10200000, efi_success, 1},
	{"an aligned start that leaves too little",
	 {free_at(0x10001000, kernel_pages), free_at(0x14000000, kernel_pages)},
	 false, kernel_block, 2 * mib, 0, "", 0, 0x14000000, efi_success, 1},
	{"a minimum inside a region moves the start up", {free_at(0x10000000, 2 * kernel_pages)}, false, kernel_block,
	 0x10000, 0x10123456, "", 0, 0x10130000, efi_success, 1},
	{"a minimum that leaves too little",
	 {free_at(0x10000000, kernel_pages + 0x100), free_at(0x14000000, kernel_pages)},
	 false, kernel_block, 4096, 0x10200000, "", 0, 0x14000000, efi_success, 1},
	{"a refused start goes on with the next region",
	 {free_at(0x10000000, kernel_pages), free_at(0x14000000, kernel_pages)},
	 false, kernel_block, 4096, 0, "AllocatePages", 1, 0x14000000, efi_success, 2},
	{"alignment 0 is a page", {free_at(0x10001000, kernel_pages)}, false, kernel_block, 0, 0, "", 0, 0x10001000,
	 efi_success, 1},
	{"alignment 1 is a page", {free_at(0x10000000, 2)}, false, 100, 1, 0x10000800, "", 0, 0x10001000, efi_success, 1},
	{"a region not wholly below 4 GiB is passed over",
	 {free_at(0xfff00000, kernel_pages), free_at(0x180000000ull, kernel_pages)},
	 true, kernel_block, 4096, 0, "", 0, ram_base, efi_success, 1},
	{"map order, not address order", {free_at(0xa0000000, kernel_pages), free_at(0xb0000000, kernel_pages)}, true,
	 kernel_block, 4096, 0, "", 0, 0xb0000000, efi_success, 1},
	{"a reserved region is passed over",
	 {{fake::efi_reserved_memory_type, 0x10000000, kernel_pages, fake::ram_attributes, 0}}, false, kernel_block,
	 4096, 0, "", 0, ram_base, efi_success, 1},
	{"nothing large enough", {}, false, 0xf0000000, 4096, 0, "", 0, 0, efi_not_found, 0},
	{"every start refused", {free_at(0x10000000, kernel_pages)}, false, kernel_block, 4096, 0, "AllocatePages",
	 fake::always, 0, efi_not_found, 2},
	{"the snapshot fails", {}, false, kernel_block, 4096, 0, "GetMemoryMap", 1, 0, efi_load_error, 0},
};

INSTANTIATE_TEST_SUITE_P(memory_services, lowest_fit, testing::ValuesIn(lowest_fit_cases));

struct table_case {
	const char *what;
	std::vector<efi_guid> entries;
	efi_guid wanted;
	int expected; // index of the entry found, -1 for none
};

TEST_F(memory_services, find_config_table_gives_the_first_match)
{
	const table_case cases[] = {
		{"no entries", {}, EFI_DTB_TABLE_GUID, -1},
		{"missing", {EFI_RT_PROPERTIES_TABLE_GUID, EFI_TCG2_FINAL_EVENTS_TABLE_GUID}, EFI_DTB_TABLE_GUID, -1},
		{"second", {EFI_RT_PROPERTIES_TABLE_GUID, EFI_DTB_TABLE_GUID}, EFI_DTB_TABLE_GUID, 1},
		{"first of two", {EFI_DTB_TABLE_GUID, EFI_DTB_TABLE_GUID}, EFI_DTB_TABLE_GUID, 0},
	};
	// Entry i points at records[i], so the address returned tells which entry matched even when
	// two carry the same GUID.
	static int records[4];
	efi_system_table *st = fw.system_table();
	for (const table_case &c : cases) {
		// Entries laid by hand: real firmware may list one GUID twice.
		for (size_t i = 0; i < c.entries.size(); i++)
			st->configuration_table[i] = {c.entries[i], &records[i]};
		// The entries of earlier rounds stay in the array; this count alone keeps the lookup away
		// from them.
		st->number_of_table_entries = c.entries.size();
		EXPECT_EQ(find_config_table(c.wanted), c.expected < 0 ? nullptr : &records[c.expected]) << c.what;
	}
	EXPECT_TRUE(fw.calls().empty()) << "the lookup reads the system table only";
}

} // namespace
