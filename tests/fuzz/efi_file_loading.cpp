// Fuzzes the loading of the files that a load option names: arbitrary load
// options over two small volumes of the fake firmware, with or without
// Device Path From Text, with an optional failure of one firmware call.
// The load options lie in firmware memory of exactly their size, so a read
// past them is caught. Every outcome is checked against the call log: on
// success the block holds, back to back, the files that were closed, in
// that order; on failure the outputs are untouched. Afterwards nothing of
// the call may be left: no pages, no pool, no open file.
//
// Input: a flags byte, a byte that picks the failing call, a byte for its
// status and occurrence, then the load options: the bytes themselves, or
// each byte widened to one UTF-16 unit (so that text is easy to reach).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "efi/file_loading.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "fake_firmware.h"
#include "fake_firmware_check.h"
#include "test_bytes.h"

namespace {

using fake::bytes;
using test_bytes::pattern;
namespace path = fake::path;

constexpr uint8_t offer_converter = 1 << 0;
constexpr uint8_t dtb_option = 1 << 1;
constexpr uint8_t raw_options = 1 << 2;
constexpr uint8_t terminating_unit = 1 << 3;
constexpr uint8_t soft_below_hard = 1 << 4;
constexpr size_t header_bytes = 3;
constexpr uint32_t untouched = 0x5a5a5a5a;

// Calls whose failure the stub must survive without leaving anything; a
// failed Close, FreePool or FreePages would keep what the stub gives back.
const char *const failing_calls[] = {
	"AllocatePages", "HandleProtocol", "LocateProtocol", "LocateDevicePath",
	"DevicePathFromText.ConvertTextToDevicePath", "SimpleFileSystem.OpenVolume", "File.Open", "File.GetInfo",
	"File.Read",
};
const efi_status failing_statuses[] = {efi_out_of_resources, efi_not_found, efi_unsupported, efi_device_error};

constexpr efi_guid own_guid = {0x4a3f8d04, 0xa154, 0x4e92, {0xcd, 0x43, 0x6f, 0x88, 0x34, 0xb1, 0x75, 0x44}};
constexpr efi_guid other_guid = {0x5b409e05, 0xb265, 0x4fa3, {0xde, 0x54, 0x70, 0x99, 0x45, 0xc2, 0x86, 0x55}};
constexpr efi_guid tail_guid = {0x6c51af06, 0xc376, 0x40b4, {0xef, 0x65, 0x81, 0xaa, 0x56, 0xd3, 0x97, 0x66}};

// The volumes, and the content of every file by the name that File.Close
// reports ("<volume>:<path>"); directories hold no bytes.
struct volumes {
	std::map<std::string, bytes> files;
	std::set<std::string> directories;

	void add(fake::firmware &fw, efi_handle volume, const std::string &volume_name, const std::string &name,
		 const bytes &content)
	{
		fw.add_file(volume, name, content);
		files[volume_name + ":\\" + name] = content;
	}

	void lay_out(fake::firmware &fw)
	{
		efi_handle own = fw.add_volume(path::vendor_hardware(own_guid));
		fw.set_own_volume(own);
		add(fw, own, "volume 0", "a", pattern(300, 1));
		add(fw, own, "volume 0", "b", pattern(5000, 2));
		fw.limit_reads(own, "b", 1000);
		add(fw, own, "volume 0", "e", {});
		add(fw, own, "volume 0", "d\\f", pattern(100, 3));
		add(fw, own, "volume 0", "s", pattern(10, 4));
		fw.overstate_size(own, "s", 20);
		add(fw, own, "volume 0", "h", pattern(1, 5));
		fw.overstate_size(own, "h", 0x100000000ull);
		add(fw, own, "volume 0", "m", pattern(1, 6));
		fw.overstate_size(own, "m", 0xfffffffeull);

		efi_handle other = fw.add_volume(path::vendor_hardware(other_guid), u"V");
		add(fw, other, "V", "x", pattern(200, 7));
		add(fw, other, "V", "d\\y", pattern(4097, 8));
		fw.name_device(u"W", path::join({path::vendor_hardware(other_guid), path::vendor_media(tail_guid)}));
		directories = {"volume 0:\\", "volume 0:\\d", "V:\\", "V:\\d"};
	}
};

bytes load_options(uint8_t flags, const uint8_t *data, size_t size)
{
	if (flags & raw_options)
		return bytes(data, data + size);
	bytes out;
	for (size_t i = 0; i < size; i++) {
		out.push_back(data[i]);
		out.push_back(0);
	}
	if (flags & terminating_unit)
		out.insert(out.end(), {0, 0});
	return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < header_bytes)
		return 0;
	uint8_t flags = data[0];
	fake::config small;
	small.ram_size = 16u << 20;
	fake::firmware fw(small);
	system_table = fw.system_table();
	log_threshold = 7;
	device_path_from_text_cache = nullptr;

	volumes layout;
	layout.lay_out(fw);
	if (flags & offer_converter)
		fw.offer_device_path_from_text();
	bytes options = load_options(flags, data + header_bytes, size - header_bytes);
	// An empty placement still gives the firmware a distinct address.
	fw.set_load_options_raw(fw.place(options), (uint32_t)options.size());
	size_t pick = data[1] % (sizeof failing_calls / sizeof *failing_calls + 1);
	if (pick)
		fw.fail(failing_calls[pick - 1], failing_statuses[data[2] % 4], 1 + (data[2] >> 2) % 4);
	fw.clear_calls();

	uint32_t soft = flags & soft_below_hard ? (uint32_t)(fw.ram_base() + (4u << 20) - 1) : 0xffffffff;
	uint32_t address = untouched, loaded = untouched;
	efi_status status = flags & dtb_option
				    ? load_files_from_option(fw.loaded_image(), u"dtb=", 8, soft, 0xffffffff, &address, &loaded)
				    : load_files_from_option(fw.loaded_image(), u"initrd=", 14, soft, 0xffffffff, &address,
							     &loaded);

	if (status == efi_success) {
		bytes expected;
		for (const fake::call &c : fw.calls_to("File.Close")) {
			auto file = layout.files.find(c.detail);
			if (file != layout.files.end())
				expected.insert(expected.end(), file->second.begin(), file->second.end());
			else
				require(layout.directories.count(c.detail) == 1, "closed something that is no file", fw);
		}
		require(loaded == expected.size() && loaded > 0, "loaded size is not the sum of the files", fw);
		require(memcmp((const void *)(uintptr_t)address, expected.data(), loaded) == 0,
			"loaded bytes are not the files back to back", fw);
		free_pages_sized(loaded, address);
	} else if (status == efi_not_ready) {
		require(address == 0 && loaded == 0, "nothing loaded but outputs not 0", fw);
	} else {
		require(address == untouched && loaded == untouched, "failure wrote the outputs", fw);
	}
	require(fw.leaks().empty(), "something of the call was left", fw);
	require(fw.errors().empty(), "the fake firmware caught misuse", fw);
	return 0;
}
