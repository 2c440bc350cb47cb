// The initial RAM disk against the fake firmware: the Load File 2 device
// first (measured into the TPM), the "initrd=" files only without one, the
// record published for the kernel, and every failure, which leaves nothing
// behind.
#include <string>
#include <vector>

#include "efi/file_loading.h"
#include "efi/initrd.h"
#include "efi/options.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_firmware_tcg2.h"
#include "tagged_events.h"
#include "test_bytes.h"

namespace {

using fake::bytes;
using test_bytes::concat;
using test_bytes::pattern;
namespace path = fake::path;

// The noinitrd test sets initrd_disabled to 1 and does not put it back itself; this reset clears
// it, and the cached protocol pointer, so that neither value carries over from one test to
// another.
fake::stub_reset reset_initrd([] {
	initrd_disabled = 0;
	device_path_from_text_cache = nullptr;
});

// The highest 32-bit address, so a limit of this value rules out no address that a 32-bit field
// can hold.
constexpr uint32_t no_limit = 0xffffffff;
constexpr efi_guid disk_guid = {0x7a1b2c03, 0x4d5e, 0x4f60, {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8}};

// Each image has its own pattern, so the bytes alone tell which source was used. None of the sizes
// is a multiple of 4096, so the tests notice a record whose size is rounded up to whole pages.
const bytes device_disk = pattern(6000, 1);
const bytes a_img = pattern(3000, 2);
const bytes b_img = pattern(5000, 3);

// The console is compared as a whole string, so these texts must match the stub's output to the
// letter, newline included.
const std::string loaded_from_device = "EFI stub: Loaded initrd from VETRA_EFI_INITRD_MEDIA_GUID device path\n";
const std::string measured = "EFI stub: Measured initrd data into PCR 9\n";
const std::string loaded_from_files = "EFI stub: Loaded initrd from command line option\n";

// The line that ends the console output when obtain_initrd returns an error. A 32-bit status such
// as 0x80000007 makes 51 characters, which with the terminator fits the 64-byte buffer.
std::string failed(efi_status status)
{
	char text[64];
	snprintf(text, sizeof text, "EFI stub: ERROR: Failed to load initrd: 0x%x\n", status);
	return text;
}

class initrd : public fake::firmware_test {
protected:
	// The base class goes first because the volume and its files are added to the fake firmware it
	// prepares. The volume is also made the stub's own, the one that "initrd=" names are looked up
	// on.
	void SetUp() override
	{
		firmware_test::SetUp();
		own = fw.add_volume(path::vendor_hardware(disk_guid));
		fw.set_own_volume(own);
		fw.add_file(own, "a.img", a_img);
		fw.add_file(own, "b.img", b_img);
		fw.add_file(own, "empty.img", {});
	}

	// The published record, its pool block and its pages checked: loader
	// data, the pages below the limit; the bytes it describes.
	std::optional<bytes> published(uint32_t hard_limit, initrd_record *record_out)
	{
		auto *record = (const initrd_record *)fw.table(VETRA_EFI_INITRD_MEDIA_GUID);
		if (!record) {
			// Without a published table the caller must not have been handed a record either, so a
			// failed run is checked here too.
			EXPECT_EQ(record_out, nullptr);
			return std::nullopt;
		}
		EXPECT_EQ(record_out, record);
		// The flag turns a record found in no pool block into a failure; the loop alone would pass
		// without checking anything.
		bool pool = false;
		for (const fake::pool_block &b : fw.pool_blocks())
			if (b.address == (uint64_t)(uintptr_t)record) {
				pool = true;
				EXPECT_EQ(b.type, efi_loader_data);
				// Two 32-bit fields, base and size.
				EXPECT_EQ(b.size, 8u);
			}
		EXPECT_TRUE(pool) << "the record is no pool block";
		EXPECT_EQ(record->base % efi_page_size, 0u);
		// The limit is inclusive, hence the minus one. The sum is made in 64 bits so that a disk
		// ending near 4 GiB cannot wrap round and pass.
		EXPECT_LE((uint64_t)record->base + record->size - 1, hard_limit);
		bool mapped = false;
		for (const fake::region &r : fw.memory_map())
			if (r.start <= record->base && record->base < r.end()) {
				mapped = true;
				EXPECT_EQ(r.type, efi_loader_data);
				// The region that holds the first byte must also reach past the last one, so the
				// whole disk lies in loader data.
				EXPECT_GE(r.end(), (uint64_t)record->base + record->size);
			}
		EXPECT_TRUE(mapped) << "no region holds the RAM disk";
		const uint8_t *disk = (const uint8_t *)(uintptr_t)record->base;
		// A published disk is meant to outlive the call. Marking its pages as kept stops the later
		// leaks() check from counting them, while other pages left allocated still show up.
		fw.keep(record->base);
		return bytes(disk, disk + record->size);
	}

	efi_handle own;
};

// Makes the nth call of the named firmware service, counted from 1, answer with the given status.
// For LoadFile2.LoadFile, 1 is the probe for the size and 2 the load itself.
struct injection {
	const char *call;
	efi_status status;
	size_t nth;
};

enum class source { none, device, a, a_and_b };

// One row sets up the sources, the TPM and the failures, then gives the expected outcome. An open
// that fails still counts in files_opened, as the missing_file row shows.
struct initrd_case {
	const char *name;
	bool device;
	bool tpm;
	std::u16string options;
	std::vector<injection> injections;
	efi_status status;
	source published;
	std::string console;
	size_t measurements;
	size_t files_opened;
	// Bytes the device's load reports beyond those it wrote.
	efi_uintn overstated = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const initrd_case &c, std::ostream *out)
{
	*out << c.name;
}

bytes bytes_of(source s)
{
	switch (s) {
	case source::device:
		return device_disk;
	case source::a:
		return a_img;
	case source::a_and_b:
		return concat({a_img, b_img});
	default:
		return {};
	}
}

class sources : public initrd, public testing::WithParamInterface<initrd_case> {};

TEST_P(sources, outcome_messages_record_and_nothing_left)
{
	const initrd_case &c = GetParam();
	if (c.device)
		fw.offer_initrd(device_disk, c.overstated);
	if (c.tpm)
		fake::offer_tcg2(fw, {});
	if (!c.options.empty())
		fw.set_load_options(c.options);
	for (const injection &i : c.injections)
		fw.fail(i.call, i.status, i.nth);
	// The last byte of the fake RAM, so the limit itself excludes none of it.
	const uint32_t hard_limit = (uint32_t)(fw.ram_base() + fw.ram_size() - 1);
	initrd_record *record = nullptr;
	EXPECT_EQ(obtain_initrd(fw.loaded_image(), no_limit, hard_limit, &record), c.status);
	EXPECT_EQ(fw.console(), c.console);
	// Runs on failures as well, and must come before leaks(), since it marks the disk's pages as
	// kept.
	std::optional<bytes> disk = published(hard_limit, record);
	EXPECT_EQ(disk.has_value(), c.published != source::none);
	if (disk) {
		EXPECT_EQ(*disk, bytes_of(c.published));
	}
	auto measurements = fake::tcg2_measurements(fw);
	ASSERT_EQ(measurements.size(), c.measurements);
	for (const fake::tcg2_measurement &m : measurements) {
		// Only the device's disk is ever measured, so the expected data does not depend on the
		// row.
		EXPECT_EQ(m.data, device_disk);
		EXPECT_EQ(m.event, tcg2::initrd_event);
	}
	EXPECT_EQ(fw.calls_to("File.Open").size(), c.files_opened);
	// Exempts the installed record, as published() did the disk's pages. After a failure nothing
	// is installed, so a leftover record or page is reported.
	fw.keep_installed_tables();
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

std::string case_name(const testing::TestParamInfo<initrd_case> &info)
{
	return info.param.name;
}

// The rows fix when the files may step in. Not found from the device lookup's HandleProtocol or
// from AllocatePages falls back to "initrd="; other errors there end the call. The size probe
// differs: whatever unexpected answer it gets, success and not found included, becomes a load
// error with no fallback. A refused measurement only warns, and the disk is still published. When
// the record cannot be allocated or installed, the load has already succeeded, so its message
// comes before the failure line.
INSTANTIATE_TEST_SUITE_P(
	device, sources,
	testing::Values(
		initrd_case{"device_measured", true, true, u"", {}, efi_success, source::device,
			    loaded_from_device + measured, 1, 0},
		initrd_case{"device_wins_over_the_option", true, true, u"initrd=a.img", {}, efi_success, source::device,
			    loaded_from_device + measured, 1, 0},
		initrd_case{"device_without_tpm", true, false, u"initrd=a.img", {}, efi_success, source::device,
			    loaded_from_device, 0, 0},
		initrd_case{"device_measurement_refused", true, true, u"",
			    {{"Tcg2.HashLogExtendEvent", efi_device_error, 1}}, efi_success, source::device,
			    loaded_from_device + "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\n", 0,
			    0},
		initrd_case{"probe_answers_success", true, true, u"initrd=a.img",
			    {{"LoadFile2.LoadFile", efi_success, 1}}, efi_load_error, source::none, failed(efi_load_error),
			    0, 0},
		initrd_case{"probe_answers_an_error", true, true, u"initrd=a.img",
			    {{"LoadFile2.LoadFile", efi_device_error, 1}}, efi_load_error, source::none,
			    failed(efi_load_error), 0, 0},
		initrd_case{"probe_answers_not_found", true, false, u"initrd=a.img",
			    {{"LoadFile2.LoadFile", efi_not_found, 1}}, efi_load_error, source::none,
			    failed(efi_load_error), 0, 0},
		initrd_case{"load_fails", true, true, u"", {{"LoadFile2.LoadFile", efi_device_error, 2}},
			    efi_load_error, source::none, failed(efi_load_error), 0, 0},
		// The kernel would be handed, and the TPM would hash, bytes past
		// the pages.
		initrd_case{"load_reports_more_than_its_pages", true, true, u"", {}, efi_load_error, source::none,
			    failed(efi_load_error), 0, 0, 1},
		initrd_case{"device_lookup_fails", true, false, u"initrd=a.img",
			    {{"LocateDevicePath", efi_device_error, 1}}, efi_device_error, source::none,
			    failed(efi_device_error), 0, 0},
		initrd_case{"device_without_load_file2_not_found_falls_back", true, false, u"initrd=a.img",
			    {{"HandleProtocol", efi_not_found, 1}}, efi_success, source::a, loaded_from_files, 0, 1},
		initrd_case{"device_without_load_file2_unsupported", true, false, u"initrd=a.img",
			    {{"HandleProtocol", efi_unsupported, 1}}, efi_unsupported, source::none,
			    failed(efi_unsupported), 0, 0},
		initrd_case{"pages_not_found_falls_back", true, true, u"initrd=a.img",
			    {{"AllocatePages", efi_not_found, 1}}, efi_success, source::a, loaded_from_files, 0, 1},
		initrd_case{"pages_out_of_resources", true, true, u"initrd=a.img",
			    {{"AllocatePages", efi_out_of_resources, 1}}, efi_out_of_resources, source::none,
			    failed(efi_out_of_resources), 0, 0},
		initrd_case{"no_pool_for_the_device_record", true, false, u"", {{"AllocatePool", efi_out_of_resources, 1}},
			    efi_out_of_resources, source::none, loaded_from_device + failed(efi_out_of_resources), 0, 0},
		initrd_case{"device_record_not_installed", true, false, u"",
			    {{"InstallConfigurationTable", efi_out_of_resources, 1}}, efi_out_of_resources, source::none,
			    loaded_from_device + failed(efi_out_of_resources), 0, 0}),
	case_name);

// No row offers a device, and a TPM, where present, receives nothing. Two files are joined without
// padding: 3000 and 5000 bytes give one disk of 8000. An empty file is opened but yields success
// with no record and no message.
INSTANTIATE_TEST_SUITE_P(
	files, sources,
	testing::Values(
		initrd_case{"no_device_no_option", false, true, u"", {}, efi_success, source::none, "", 0, 0},
		initrd_case{"one_file_not_measured", false, true, u"initrd=a.img", {}, efi_success, source::a,
			    loaded_from_files, 0, 1},
		initrd_case{"two_files_back_to_back", false, true, u"initrd=a.img initrd=b.img", {}, efi_success,
			    source::a_and_b, loaded_from_files, 0, 2},
		initrd_case{"only_an_empty_file", false, false, u"initrd=empty.img", {}, efi_success, source::none, "", 0,
			    1},
		initrd_case{"missing_file", false, true, u"initrd=missing.img", {}, efi_not_found, source::none,
			    "EFI stub: ERROR: Failed to open file: missing.img\n" + failed(efi_not_found), 0, 1},
		initrd_case{"files_fail_to_read", false, false, u"initrd=a.img", {{"File.Read", efi_device_error, 1}},
			    efi_device_error, source::none, "EFI stub: ERROR: Failed to read file\n" + failed(efi_device_error),
			    0, 1},
		initrd_case{"no_pool_for_the_files_record", false, false, u"initrd=a.img",
			    {{"AllocatePool", efi_out_of_resources, 1}}, efi_out_of_resources, source::none,
			    loaded_from_files + failed(efi_out_of_resources), 0, 1},
		initrd_case{"files_record_not_installed", false, false, u"initrd=a.img initrd=b.img",
			    {{"InstallConfigurationTable", efi_invalid_parameter, 1}}, efi_invalid_parameter, source::none,
			    loaded_from_files + failed(efi_invalid_parameter), 0, 2}),
	case_name);

TEST_F(initrd, noinitrd_looks_for_nothing)
{
	fw.offer_initrd(device_disk);
	fw.set_load_options(u"initrd=a.img");
	// Drops the calls recorded during setup, so that names() lists only what obtain_initrd does.
	fw.clear_calls();
	initrd_disabled = 1;
	initrd_record *record = nullptr;
	EXPECT_EQ(obtain_initrd(fw.loaded_image(), no_limit, no_limit, &record), efi_success);
	// Both sources are on offer, yet not a single firmware call is made.
	EXPECT_EQ(fw.names(), std::vector<std::string>{});
	EXPECT_EQ(record, nullptr);
	EXPECT_EQ(fw.console(), "");
}

TEST_F(initrd, without_loaded_image_there_is_no_file_source)
{
	fw.set_load_options(u"initrd=a.img");
	fw.clear_calls();
	// The device is still looked for, but without a loaded image the options cannot be reached, so
	// a.img is ignored. The null record pointer shows that the output is optional.
	EXPECT_EQ(obtain_initrd(nullptr, no_limit, no_limit, nullptr), efi_success);
	EXPECT_EQ(fw.names(), std::vector<std::string>{"LocateDevicePath"});
	EXPECT_EQ(fw.table(VETRA_EFI_INITRD_MEDIA_GUID), nullptr);
	EXPECT_EQ(fw.console(), "");
}

TEST_F(initrd, own_volume_without_file_system_means_no_ram_disk)
{
	fw.set_own_volume(fw.add_handle("no file system"));
	fw.set_load_options(u"initrd=a.img");
	// The error is printed but the status stays success: the boot goes on without a RAM disk.
	EXPECT_EQ(obtain_initrd(fw.loaded_image(), no_limit, no_limit, nullptr), efi_success);
	EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\n");
	EXPECT_EQ(fw.table(VETRA_EFI_INITRD_MEDIA_GUID), nullptr);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// Both sources ask for loader-data pages below the limit, and the RAM disk's
// last byte lies at or below it.
struct limit_case {
	const char *name;
	bool device;
	uint64_t pages_below; // whole pages of fake RAM at or below the limit
	efi_status status;
	std::string console;
};

void PrintTo(const limit_case &c, std::ostream *out)
{
	*out << c.name;
}

class limits : public initrd, public testing::WithParamInterface<limit_case> {};

TEST_P(limits, ram_disk_lies_below_the_hard_limit)
{
	const limit_case &c = GetParam();
	if (c.device)
		fw.offer_initrd(device_disk);
	// Set in the device rows too, so the row without room also shows that out of resources does
	// not fall back to the file.
	fw.set_load_options(u"initrd=b.img");
	// The last byte of the given number of pages: with pages_below 1 only one page lies under the
	// limit, while either disk needs two.
	const uint32_t hard_limit = (uint32_t)(fw.ram_base() + c.pages_below * efi_page_size - 1);
	EXPECT_EQ(obtain_initrd(fw.loaded_image(), no_limit, hard_limit, nullptr), c.status);
	EXPECT_EQ(fw.console(), c.console);
	std::vector<fake::call> allocations = fw.calls_to("AllocatePages");
	ASSERT_EQ(allocations.size(), 1u);
	// 6000 and 5000 bytes both round up to two pages of 4096. Exactly one request is made, with
	// the hard limit as its highest address.
	EXPECT_EQ(allocations[0].args,
		  (std::vector<uint64_t>{efi_allocate_max_address, efi_loader_data, 2, hard_limit}));
	auto *record = (const initrd_record *)fw.table(VETRA_EFI_INITRD_MEDIA_GUID);
	// obtain_initrd was given no output pointer here, so the table's own pointer stands in for it.
	std::optional<bytes> disk = published(hard_limit, (initrd_record *)record);
	EXPECT_EQ(disk.has_value(), c.status == efi_success);
	if (disk) {
		EXPECT_EQ(record->base + 2 * efi_page_size - 1, hard_limit) << "the highest pages below the limit";
		EXPECT_EQ(*disk, c.device ? device_disk : b_img);
	}
	fw.keep_installed_tables();
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

INSTANTIATE_TEST_SUITE_P(
	initrd, limits,
	testing::Values(limit_case{"device", true, 0x100, efi_success, loaded_from_device},
			limit_case{"files", false, 0x100, efi_success, loaded_from_files},
			limit_case{"no_room_for_the_device", true, 1, efi_out_of_resources,
				   failed(efi_out_of_resources)}),
	[](const testing::TestParamInfo<limit_case> &info) { return std::string(info.param.name); });

} // namespace
