// Leaving boot services: the virtual addresses of the runtime regions, the
// memory-map values written into /chosen in place, the buffer they are
// copied to, and ExitBootServices with its one retry.
#include <libfdt.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/device_tree.h"
#include "efi/exit_boot.h"
#include "efi/options.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "firmware_path.h"

namespace {

using fake::bytes;
using fake::hex;
using fake::region;
using firmware_path::be32;
using firmware_path::be64;
using firmware_path::descriptor;
using firmware_path::installed_tables;
using firmware_path::map_bytes;
using firmware_path::property_of;

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t gib = 1024 * mib;
// The first runtime region of the map is expected at this address, and the later ones above it.
constexpr uint64_t V = 0x20000000;
constexpr uint8_t canary = 0xc3;
// Descriptors must be stepped over by the size the firmware reports. Both sizes are run so that
// code stepping by one fixed size fails: 40 is the smallest size accepted, as the cases with 32
// show, and 48 leaves 8 extra bytes behind each descriptor.
constexpr uint32_t descriptor_sizes[] = {48, 40};

const std::vector<firmware_path::mapped_region> &five_regions = firmware_path::runtime_example;

class exit_boot : public fake::firmware_test {};

// The va_map buffer of `slots` descriptors, with canary bytes behind it.
struct va_buffer {
	bytes storage;
	// Counted in bytes, without the 64 canary bytes: 6 slots of 48 give a room of 288 in a storage
	// of 352.
	uint32_t room;

	va_buffer(uint32_t slots, uint32_t descriptor_size)
		: storage(slots * descriptor_size + 64, canary), room(slots * descriptor_size) {}
	efi_memory_descriptor *map() { return (efi_memory_descriptor *)storage.data(); }
	// Takes a byte offset, not a slot number. The slots start out filled with the canary too, so a
	// lower offset also proves that unused slots were left alone, and 0 covers the whole storage.
	bool canary_intact(uint32_t from) const
	{
		for (size_t i = from; i < storage.size(); i++)
			if (storage[i] != canary)
				return false;
		return true;
	}
};

TEST_F(exit_boot, runtime_regions_are_packed_upward_from_va_map_base_in_map_order)
{
	for (uint32_t ds : descriptor_sizes) {
		SCOPED_TRACE("descriptors of " + std::to_string(ds) + " bytes");
		std::vector<region> regions = firmware_path::regions_of(five_regions);
		bytes map = map_bytes(regions, ds);
		// Taken before the first run, because build_va_map writes the virtual addresses into the
		// map itself.
		const bytes before = map;
		va_buffer va(6, ds);
		uint32_t count = 0;
		// A second run starts afresh: the retry rebuilds the map.
		for (int run = 0; run < 2; run++)
			build_va_map((efi_memory_descriptor *)map.data(), map.size(), ds, va.map(), va.room, &count);
		// The count is set by each run and not added to: two runs over five runtime regions give
		// 5, not 10.
		EXPECT_EQ(count, 5u);
		// Advances for runtime regions only, so it falls behind i once a region without the
		// runtime bit has been passed. The buffer holds no gaps for such regions.
		size_t slot = 0;
		for (size_t i = 0; i < five_regions.size(); i++) {
			SCOPED_TRACE("region at " + hex(five_regions[i].r.start));
			efi_memory_descriptor *d = descriptor(map, ds, i);
			EXPECT_EQ(d->virtual_start, five_regions[i].virtual_start);
			if (!(five_regions[i].r.attribute & efi_memory_runtime)) {
				EXPECT_EQ(0, std::memcmp(d, before.data() + i * ds, ds)) << "a region without the runtime bit changed";
				continue;
			}
			// Copied whole, the firmware's bytes past the defined ones too.
			EXPECT_EQ(0, std::memcmp(va.storage.data() + slot * ds, d, ds));
			slot++;
		}
		// The buffer has six slots for five regions, so this covers the spare sixth slot as well
		// as the bytes behind the room.
		EXPECT_TRUE(va.canary_intact(5 * ds));
	}
}

TEST_F(exit_boot, virtual_addresses_are_reckoned_in_64_bits)
{
	// The first region has 0x100000 pages of 4 KiB, which is exactly 4 GiB. In 32 bits that length
	// would wrap to 0 and the second region would land on V again, instead of at V + 4 GiB =
	// 0x120000000. Both physical addresses lie above 4 GiB as well.
	const std::vector<firmware_path::mapped_region> cases = {
		{{efi_runtime_services_code, 0x100000000ull, 0x100000, fake::runtime_attributes, 0}, V},
		{{efi_runtime_services_data, 0x200010000ull, 1, fake::runtime_attributes, 0}, V + 4 * gib},
	};
	bytes map = map_bytes(firmware_path::regions_of(cases), 48);
	va_buffer va(2, 48);
	uint32_t count = 0;
	build_va_map((efi_memory_descriptor *)map.data(), map.size(), 48, va.map(), va.room, &count);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(descriptor(map, 48, 0)->virtual_start, cases[0].virtual_start);
	EXPECT_EQ(descriptor(map, 48, 1)->virtual_start, cases[1].virtual_start);
}

TEST_F(exit_boot, novamap_maps_every_runtime_region_one_to_one_and_copies_nothing)
{
	skip_va_map = 1;
	for (uint32_t ds : descriptor_sizes) {
		SCOPED_TRACE("descriptors of " + std::to_string(ds) + " bytes");
		bytes map = map_bytes(firmware_path::regions_of(five_regions), ds);
		va_buffer va(0, ds);
		// Starts at a wrong value so that the 0 expected below must have been written by
		// build_va_map and cannot be left over.
		uint32_t count = 7;
		build_va_map((efi_memory_descriptor *)map.data(), map.size(), ds, va.map(), va.room, &count);
		EXPECT_EQ(count, 0u);
		for (size_t i = 0; i < five_regions.size(); i++) {
			const region &r = five_regions[i].r;
			// Runtime regions get their physical address as the virtual one; the others keep the
			// value they came with.
			EXPECT_EQ(descriptor(map, ds, i)->virtual_start,
				  (r.attribute & efi_memory_runtime) ? r.start : r.virtual_start);
		}
		EXPECT_TRUE(va.canary_intact(0));
	}
}

// A final map with more runtime regions than the buffer was made for.
TEST_F(exit_boot, va_map_buffer_is_never_written_past_its_room)
{
	for (uint32_t ds : descriptor_sizes) {
		SCOPED_TRACE("descriptors of " + std::to_string(ds) + " bytes");
		bytes map = map_bytes(firmware_path::regions_of(five_regions), ds);
		// With five runtime regions, 3 slots are too few and 5 are filled to the last byte, which
		// are the two sides of the limit.
		for (uint32_t slots : {3u, 5u}) {
			SCOPED_TRACE(std::to_string(slots) + " slots");
			va_buffer va(slots, ds);
			map_callback_context context = {};
			context.va_map = va.map();
			context.va_map_room = va.room;
			memory_map_snapshot snapshot = {};
			// va_map_complete gets nothing but the context, so the descriptor size has to reach it
			// through the snapshot.
			snapshot.descriptor_size = ds;
			context.snapshot = &snapshot;
			build_va_map((efi_memory_descriptor *)map.data(), map.size(), ds, va.map(), va.room,
				     &context.va_map_count);
			EXPECT_TRUE(va.canary_intact(slots * ds));
			// With 48-byte descriptors, five regions need 240 bytes: 3 slots give 144 and the map
			// is incomplete, 5 slots give 240 and it is complete. An overfull map is thus reported
			// rather than silently cut short.
			EXPECT_EQ(va_map_complete(&context), slots >= 5);
			// Even when the room is too small, the regions that fit are copied from the front.
			EXPECT_EQ(0, std::memcmp(va.storage.data(), descriptor(map, ds, 0), ds));
		}
	}
}

// A snapshot as fetch_memory_map makes it, holding `map`, in fake RAM
// below 4 GiB as every address the stub handles.
memory_map_snapshot *snapshot_of(fake::firmware &fw, const bytes &map, uint32_t descriptor_size)
{
	// Header and descriptors share one block, with the descriptors directly behind the header. The
	// zeroed memory leaves the fields not set below, such as the map key, at 0.
	auto *snapshot = (memory_map_snapshot *)fw.place_zeroed(sizeof(memory_map_snapshot) + map.size());
	std::memcpy((uint8_t *)snapshot + sizeof(memory_map_snapshot), map.data(), map.size());
	snapshot->memory_map_size = map.size();
	snapshot->buffer_size = map.size();
	snapshot->descriptor_size = descriptor_size;
	snapshot->descriptor_version = 1;
	return snapshot;
}

class memory_map_in_fdt : public fake::firmware_test {
protected:
	// Elements of 8 bytes give the tree the alignment libfdt expects. The storage must stay
	// declared before the tree pointer, which is initialised from it.
	std::vector<uint64_t> storage = std::vector<uint64_t>(new_tree_size / 8);
	void *tree = storage.data();
};

TEST_F(memory_map_in_fdt, values_are_written_in_place_without_a_firmware_call)
{
	for (uint32_t ds : descriptor_sizes) {
		SCOPED_TRACE("descriptors of " + std::to_string(ds) + " bytes");
		// The tree is built anew for each descriptor size, so every pass starts from fresh
		// placeholders.
		ASSERT_TRUE(build_new_device_tree(tree, nullptr, 0, "quiet"));
		uint32_t packed = fdt_totalsize(tree);
		bytes before((uint8_t *)tree, (uint8_t *)tree + packed);
		bytes map = map_bytes(firmware_path::regions_of(five_regions), ds);
		memory_map_snapshot *snapshot = snapshot_of(fw, map, ds);
		va_buffer va(6, ds);
		// The fields in order are the snapshot, the va_map buffer, its count, the tree and the
		// room. The snapshot starts null because recording the map is what fills it in.
		map_callback_context context = {nullptr, va.map(), 0, tree, va.room};
		fw.clear_calls();
		ASSERT_EQ(record_memory_map_in_fdt(snapshot, &context), efi_success);
		// Recording happens between reading the map and ExitBootServices. A firmware call that
		// allocates there could change the map and make its key stale.
		EXPECT_EQ(fw.calls().size(), 0u);
		EXPECT_EQ(context.snapshot, snapshot);
		EXPECT_EQ(context.va_map_count, 5u);
		EXPECT_EQ(snapshot->descriptors[0].virtual_start, V);

		// The same total size shows that the values replaced the placeholders without the tree
		// growing or moving.
		EXPECT_EQ(fdt_totalsize(tree), packed);
		// The address recorded is that of the first descriptor, not of the snapshot header before
		// it. It is the only 64-bit value; the other three take 32 bits, and all are big-endian as
		// device trees require.
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-start"),
			  be64((uint64_t)(uintptr_t)snapshot->descriptors));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-size"), be32((uint32_t)map.size()));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-desc-size"), be32(ds));
		EXPECT_EQ(property_of(tree, "/chosen", "vetra,uefi-mmap-desc-ver"), be32(1));
		// Only the four values changed.
		size_t changed = 0;
		for (size_t i = 0; i < packed; i++)
			changed += before[i] != ((uint8_t *)tree)[i];
		// One 8-byte and three 4-byte values make at most 20 changed bytes. It is an upper bound
		// because a new byte may happen to equal the placeholder byte it replaces.
		EXPECT_LE(changed, 8u + 3 * 4);
	}
}

TEST_F(memory_map_in_fdt, tree_without_its_placeholders_fails_the_exit)
{
	using firmware_path::make_tree;
	using firmware_path::tree_spec;
	// The cases are a tree without /chosen, one with only the first of the four properties, and
	// one with all four where the size has 8 bytes instead of the 4 that are written. A wrong
	// length fails just as a missing property does.
	const tree_spec cases[] = {
		{{}, {}, {}},
		{{}, {}, {{"chosen", {{"vetra,uefi-mmap-start", bytes(8, 0xff)}}}}},
		{{},
		 {},
		 {{"chosen",
		   {{"vetra,uefi-mmap-start", bytes(8, 0xff)},
		    {"vetra,uefi-mmap-size", bytes(8, 0xff)},
		    {"vetra,uefi-mmap-desc-size", bytes(4, 0xff)},
		    {"vetra,uefi-mmap-desc-ver", bytes(4, 0xff)}}}}},
	};
	bytes map = map_bytes(firmware_path::regions_of({five_regions[0], five_regions[1]}), 48);
	for (const tree_spec &spec : cases) {
		bytes made = make_tree(spec);
		// Opened with the full buffer size, the tree has room to grow, so the error expected below
		// does not come from a lack of space.
		ASSERT_EQ(fdt_open_into(made.data(), tree, (int)new_tree_size), 0);
		va_buffer va(2, 48);
		map_callback_context context = {nullptr, va.map(), 0, tree, va.room};
		EXPECT_EQ(record_memory_map_in_fdt(snapshot_of(fw, map, 48), &context), efi_load_error);
	}
}

TEST_F(exit_boot, va_map_buffer_holds_the_whole_map_as_probed)
{
	fw.add_region(efi_runtime_services_code, 0xf0000000, 16, fake::runtime_attributes);
	efi_memory_descriptor *buffer = nullptr;
	efi_uintn descriptor_size = 0;
	uint32_t version = 0, room = 0;
	ASSERT_EQ(alloc_va_map_buffer(&buffer, &descriptor_size, &version, &room), efi_success);
	EXPECT_EQ(descriptor_size, 48u);
	EXPECT_EQ(version, 1u);
	// The map read here already has one more descriptor, for the buffer just allocated, so one is
	// taken off: if it now lists 11 regions, the room is 10 * 48 = 480 bytes.
	EXPECT_EQ(room, fw.memory_map().size() * 48 - 48) << "the probe, not the map with the buffer in it";
	std::vector<fake::pool_block> blocks = fw.pool_blocks();
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(blocks[0].address, (uint64_t)(uintptr_t)buffer);
	EXPECT_EQ(blocks[0].size, room);
	EXPECT_EQ(blocks[0].type, efi_loader_data);
	system_table->boot_services->free_pool(buffer);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(exit_boot, va_map_buffer_is_refused_for_a_map_that_cannot_be_read)
{
	struct failure {
		const char *what;
		void (*arm)(fake::firmware &fw);
		efi_status status;
	};
	// The probe asks for the map's size with too small a buffer, so the normal answer is an error
	// saying so. Plain success gives no usable size and is refused like a failure.
	const failure cases[] = {
		{"probe fails", [](fake::firmware &f) { f.fail("GetMemoryMap", efi_device_error); }, efi_load_error},
		{"probe answers success", [](fake::firmware &f) { f.fail("GetMemoryMap", efi_success); }, efi_load_error},
		{"descriptors below 40 bytes", [](fake::firmware &f) { f.set_descriptor_size(32); }, efi_load_error},
		{"no pool", [](fake::firmware &f) { f.fail("AllocatePool", efi_out_of_resources); }, efi_out_of_resources},
	};
	for (const failure &c : cases) {
		SCOPED_TRACE(c.what);
		c.arm(fw);
		efi_memory_descriptor *buffer = nullptr;
		efi_uintn descriptor_size = 0;
		uint32_t version = 0, room = 0;
		EXPECT_EQ(alloc_va_map_buffer(&buffer, &descriptor_size, &version, &room), c.status);
		EXPECT_EQ(fw.leaks(), fake::nothing);
		// The cases share one fake firmware, so the normal size is put back; otherwise the next
		// case could be refused for its descriptors and not for the missing pool.
		fw.set_descriptor_size(48);
	}
}

// The exit callback as the test plays it: it records what it was given,
// answers as told, and lets the firmware's notifications change the map
// while it runs, which makes the map key stale.
struct callback_run {
	memory_map_snapshot *snapshot;
	// The key and the size are copied at each run because a retry refills the same snapshot and
	// overwrites them.
	efi_uintn key;
	efi_uintn map_size;
};

struct callback_script {
	std::vector<efi_status> answers; // per run; success when none is given
	int stale_runs = 0;		  // the first runs during which the map changes
	bool overstate_next_fetch = false; // the next fetch reports more than it wrote
};

// The callback is a plain function and reads its script and stores its runs in these globals, so a
// test has to set the one and clear the other before it starts an exit.
callback_script script;
std::vector<callback_run> runs;

efi_status scripted_callback(memory_map_snapshot *snapshot, map_callback_context *)
{
	fake::firmware &fw = fake::firmware::live();
	size_t run = runs.size();
	// The key is recorded before the map is changed below, so it is the one that ExitBootServices
	// will be given.
	runs.push_back({snapshot, snapshot->map_key, snapshot->memory_map_size});
	// Each stale run adds a region on a page of its own, run 0 at 0xe0000000 and run 1 one page
	// higher, so every addition lengthens the map by a descriptor.
	if ((int)run < script.stale_runs)
		fw.add_region(fake::efi_reserved_memory_type, 0xe0000000 + run * efi_page_size, 1);
	if (script.overstate_next_fetch)
		fw.overstate_map_size_once(4096);
	return run < script.answers.size() ? script.answers[run] : efi_success;
}

struct retry_case {
	const char *name;
	callback_script script;
	void (*arm)(fake::firmware &fw);
	efi_status result;
	// The complete list of firmware calls in order, so an extra call fails the case just as a
	// missing one does.
	std::vector<std::string> calls;
	size_t runs;
	bool snapshot_kept; // allocated and installed afterwards
	bool exited;
};

void PrintTo(const retry_case &c, std::ostream *out)
{
	*out << c.name;
}

// The first GetMemoryMap asks for the size and the second reads the map. Allocating the snapshot
// and installing its table both come before the second one, so that they cannot outdate the key it
// returns.
const std::vector<std::string> first_fetch = {"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
					      "GetMemoryMap"};

// Takes the list by value, so first_fetch itself stays unchanged for the other cases.
std::vector<std::string> then(std::vector<std::string> calls, std::initializer_list<const char *> more)
{
	calls.insert(calls.end(), more.begin(), more.end());
	return calls;
}

void nothing_armed(fake::firmware &) {}

// A script's values are the callback's answers, the number of stale runs and the overstated fetch.
// With {{}, 1} the first run outdates the key, the exit is refused, the map is read again and the
// second exit succeeds; with {{}, 2} the second refusal is final. Failures before the first
// ExitBootServices remove the table and free the snapshot. After it nothing is undone, since the
// firmware may already be partly shut down. In map_not_read_again the 3 picks the third
// GetMemoryMap, the first one of the retry.
const retry_case retry_cases[] = {
	{"accepted_at_once", {}, nothing_armed, efi_success, then(first_fetch, {"ExitBootServices"}), 1, true, true},
	{"stale_key_once", {{}, 1}, nothing_armed, efi_success,
	 then(first_fetch, {"ExitBootServices", "GetMemoryMap", "ExitBootServices"}), 2, true, true},
	{"stale_key_twice", {{}, 2}, nothing_armed, efi_invalid_parameter,
	 then(first_fetch, {"ExitBootServices", "GetMemoryMap", "ExitBootServices"}), 2, true, false},
	{"another_error_no_retry", {}, [](fake::firmware &f) { f.fail("ExitBootServices", efi_device_error); },
	 efi_device_error, then(first_fetch, {"ExitBootServices"}), 1, true, false},
	{"map_not_read", {}, [](fake::firmware &f) { f.fail("GetMemoryMap", efi_device_error); }, efi_load_error,
	 {"GetMemoryMap"}, 0, false, false},
	{"descriptors_below_40_bytes", {}, [](fake::firmware &f) { f.set_descriptor_size(32); }, efi_load_error,
	 then(first_fetch, {"InstallConfigurationTable", "FreePool"}), 0, false, false},
	{"callback_fails_first", {{efi_load_error}}, nothing_armed, efi_load_error,
	 then(first_fetch, {"InstallConfigurationTable", "FreePool"}), 1, false, false},
	{"map_not_read_again", {{}, 1}, [](fake::firmware &f) { f.fail("GetMemoryMap", efi_device_error, 3); },
	 efi_device_error, then(first_fetch, {"ExitBootServices", "GetMemoryMap"}), 1, true, false},
	{"map_read_again_larger_than_its_buffer", {{}, 1, true}, nothing_armed, efi_load_error,
	 then(first_fetch, {"ExitBootServices", "GetMemoryMap"}), 1, true, false},
	{"callback_fails_again", {{efi_success, efi_load_error}, 1}, nothing_armed, efi_load_error,
	 then(first_fetch, {"ExitBootServices", "GetMemoryMap"}), 2, true, false},
};

class exit_retry : public fake::firmware_test, public testing::WithParamInterface<retry_case> {};

TEST_P(exit_retry, exit_boot_services_is_retried_once_on_a_stale_key)
{
	const retry_case &c = GetParam();
	script = c.script;
	runs.clear();
	c.arm(fw);
	map_callback_context context = {};
	efi_status result = exit_boot_services_with_retry(fw.image_handle(), &context, scripted_callback);
	EXPECT_EQ(result, c.result);
	EXPECT_EQ(fw.names(), c.calls);
	EXPECT_EQ(fw.exited(), c.exited);
	EXPECT_EQ(fw.console(), "") << "the exit prints nothing";
	// Stops the test on a mismatch, because the checks below index into the runs.
	ASSERT_EQ(runs.size(), c.runs);

	if (c.snapshot_kept) {
		memory_map_snapshot *snapshot = runs[0].snapshot;
		EXPECT_EQ(installed_tables(fw), std::vector<std::string>{"memory_map_snapshot_guid"});
		EXPECT_EQ(fw.table(memory_map_snapshot_guid), snapshot);
		std::optional<fake::pool_block> block = firmware_path::pool_block_at(fw, snapshot);
		ASSERT_TRUE(block);
		EXPECT_EQ(block->type, efi_acpi_reclaim_memory);
		// The snapshot is meant to outlive the exit, so it is exempted from the leak check at the
		// end.
		fw.keep(snapshot);
		// The retry reads into the same snapshot, its whole buffer.
		std::vector<fake::call> fetches = fw.calls_to("GetMemoryMap");
		// Fetches 0 and 1 are the probe and the first read, so the loop starts at the retry and
		// does nothing in cases without one.
		for (size_t i = 2; i < fetches.size(); i++)
			EXPECT_EQ(fetches[i].args, (std::vector<uint64_t>{snapshot->buffer_size,
									  (uint64_t)(uintptr_t)snapshot->descriptors}));
		if (c.runs == 2) {
			EXPECT_EQ(runs[1].snapshot, snapshot);
			EXPECT_NE(runs[1].key, runs[0].key);
			// The first run added exactly one region, so the map has grown by one descriptor.
			EXPECT_EQ(runs[1].map_size, runs[0].map_size + snapshot->descriptor_size)
				<< "the second run sees the map as it is now";
		}
	} else {
		EXPECT_EQ(installed_tables(fw), std::vector<std::string>{});
	}
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

INSTANTIATE_TEST_SUITE_P(answers, exit_retry, testing::ValuesIn(retry_cases), firmware_path::case_name<retry_case>);

TEST_F(exit_boot, pci_bus_masters_are_stopped_first_on_request)
{
	for (uint8_t requested : {0, 1}) {
		SCOPED_TRACE(requested ? "disable_early_pci_dma" : "by default");
		early_pci_dma_disabled = requested;
		// A callback that fails at once ends the attempt before ExitBootServices, so the firmware
		// is still usable for the second pass.
		script = {{efi_load_error}};
		runs.clear();
		fw.clear_calls();
		map_callback_context context = {};
		exit_boot_services_with_retry(fw.image_handle(), &context, scripted_callback);
		std::vector<std::string> names = fw.names();
		ASSERT_FALSE(names.empty());
		// Finding the PCI devices starts with LocateHandle, which has to come before even the size
		// probe for the memory map. Without the request, the probe is the first call.
		EXPECT_EQ(names[0], requested ? "LocateHandle" : "GetMemoryMap");
	}
}

} // namespace
