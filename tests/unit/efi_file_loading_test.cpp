// Loading the files that a load option names, against the fake firmware:
// the option search and the values it yields, the volume a value names
// (with and without Device Path From Text), the block of pages that holds
// the files, and every failure, which must leave nothing behind.
#include <map>
#include <string>
#include <vector>

#include "efi/file_loading.h"
#include "efi/memory_services.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "test_bytes.h"

namespace {

using fake::bytes;
using test_bytes::concat;
using test_bytes::pattern;
using test_bytes::utf16_bytes;
namespace path = fake::path;

// The loader keeps the converter it has located in this global, which outlives a single test. It
// has to be null again before another test, or that test would see no LocateProtocol call and
// could use a record of a firmware that is gone.
fake::stub_reset reset_cache([] { device_path_from_text_cache = nullptr; });

// Filler for the two outputs before a call. It tells an output left alone, as a failed call must
// leave it, from the zeros that go with EFI_NOT_READY and from a real address or size.
constexpr uint32_t untouched = 0x5a5a5a5a;
// The highest 32-bit address. As the default for both limits it makes them equal, so a block is
// asked for once and not first below a lower soft limit.
constexpr uint32_t no_limit = 0xffffffff;

// Three different GUIDs, so that a device path can lead to one volume and not the other. The last
// one belongs to a node that stands behind a volume and names no file.
constexpr efi_guid disk_guid = {0x1d0c5a01, 0x7e21, 0x4b6f, {0x9a, 0x10, 0x3c, 0x55, 0x01, 0x8e, 0x42, 0x11}};
constexpr efi_guid usb_guid = {0x2e1d6b02, 0x8f32, 0x4c70, {0xab, 0x21, 0x4d, 0x66, 0x12, 0x9f, 0x53, 0x22}};
constexpr efi_guid tail_guid = {0x3f2e7c03, 0x9043, 0x4d81, {0xbc, 0x32, 0x5e, 0x77, 0x23, 0xa0, 0x64, 0x33}};

const std::u16string usb_name = u"VenHw(usb)";
// The fake records File.Close with the volume's name before the path. Closing a file gives this
// prefix and the path, closing the volume's root gives the prefix alone. The own volume was added
// without a name and shows up as number 0.
const std::string own_root = "volume 0:\\";
const std::string usb_root = "VenHw(usb):\\";

struct outcome {
	efi_status status;
	uint32_t address = untouched;
	uint32_t size = untouched;
};

// A firmware with two volumes whose files are known byte for byte. A test puts down the load
// options, runs load(), compares the bytes at the returned address with the contents kept in
// `files`, and then calls release() or checks the leaks itself. Plain values are opened on `own`;
// `usb` is reached through a device path.
class file_loading : public fake::firmware_test {
protected:
	void SetUp() override
	{
		firmware_test::SetUp();
		own = fw.add_volume(path::vendor_hardware(disk_guid));
		fw.set_own_volume(own);
		// Each file has its own pattern number, so bytes from the wrong file or at the wrong
		// offset show up in a comparison. The sizes matter as well: 3000 bytes fill one page in
		// part, and 5000 more make a second page necessary.
		add(own, "a.img", pattern(3000, 1));
		add(own, "b.img", pattern(5000, 2));
		// One Read of this file yields at most 4096 bytes, so its 5000 bytes take two: the first
		// asks for 5000, the second for the 904 still missing.
		fw.limit_reads(own, "b.img", 4096);
		add(own, "s.img", pattern(100, 3));
		add(own, "EFI\\x.img", pattern(700, 4));
		add(own, "empty.img", {});
		// This name starts like a.img and goes on behind a tab. A search that ended values at tabs
		// would open a.img instead and get 3000 bytes where 10 are expected.
		add(own, "a.img\tb", pattern(10, 5));
		add(own, "\"q.img\"\r", pattern(20, 6));
		// 255 units is the length at which a value is cut, so this file can be found only if the
		// cut falls exactly there.
		add(own, std::string(255, 'p'), pattern(40, 7));
		add(own, std::string(38, 'q'), pattern(50, 8));
		add(own, "boot\\c.img", pattern(60, 9));
		// The text of a device path taken as a plain path on the own volume. With 60 bytes for
		// boot\c.img here, 70 for this file and 80 for boot\c.img on the second volume, the loaded
		// bytes tell which way a value was resolved.
		add(own, "VenHw(usb)\\boot\\c.img", pattern(70, 12));

		usb = fw.add_volume(path::vendor_hardware(usb_guid), usb_name);
		add(usb, "boot\\c.img", pattern(80, 10), "usb:");
		// The target for a node name of 300 units, which is found under its first 255.
		add(usb, std::string(255, 'n'), pattern(90, 11), "usb:");
		// A path that goes on behind the volume with a node that names no file.
		fw.name_device(u"VenHw(usb)/VenMedia",
			       path::join({path::vendor_hardware(usb_guid), path::vendor_media(tail_guid)}));
	}

	// Puts the file on the volume and remembers its content under prefix and name. The prefix
	// keeps boot\c.img of the second volume from replacing the entry of the same path on the own
	// volume.
	void add(efi_handle volume, const std::string &name, const bytes &content, const std::string &prefix = "")
	{
		fw.add_file(volume, name, content);
		files[prefix + name] = content;
	}

	// Joins the contents in the order given, which must be the order of the values in the options.
	// A name that was not added makes at() throw, so a misspelled case cannot pass as an empty
	// file.
	bytes contents(const std::vector<std::string> &names) const
	{
		bytes out;
		for (const std::string &name : names)
			out = concat({out, files.at(name)});
		return out;
	}

	// With `terminated` false the bytes of the text are the whole of the load options, with no NUL
	// behind them, so the loader has to stop by the size. The call record is cleared last: what a
	// test reads from it afterwards comes from the loader, not from the set-up.
	void set_options(const std::u16string &text, bool terminated = true)
	{
		if (terminated)
			fw.set_load_options(text);
		else
			fw.set_load_options_bytes(utf16_bytes(text));
		fw.clear_calls();
	}

	// `option_bytes` counts bytes without the NUL: "initrd=" has 7 units of 2 bytes, hence 14, and
	// "dtb=" has 4, hence 8. A test that passes another option has to pass its size too.
	outcome load(uint32_t soft = no_limit, uint32_t hard = no_limit, const char16_t *option = u"initrd=",
		     int32_t option_bytes = 14)
	{
		outcome r;
		r.status = load_files_from_option(fw.loaded_image(), option, option_bytes, soft, hard, &r.address,
						  &r.size);
		return r;
	}

	// The bytes a successful call describes; none after a failure, whose
	// outputs must not be read as an address.
	bytes loaded(const outcome &r) const
	{
		if (r.status != efi_success)
			return {};
		// The address is used as a real pointer of the test process, which works because the fake
		// hands out pages whose addresses fit in 32 bits.
		const uint8_t *p = (const uint8_t *)(uintptr_t)r.address;
		return bytes(p, p + r.size);
	}

	// The caller's release of what was loaded: afterwards nothing of the
	// call may be left, so the buffer had exactly the pages for its size.
	void release(const outcome &r)
	{
		// Frees by the size of the files and not by a page count, as a caller would who has just
		// the two outputs. It is also run after EFI_NOT_READY with size 0 and address 0, and the
		// leak check has to hold then too.
		free_pages_sized(r.size, r.address);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}

	// The text noted with each call of that name, in call order: the path for File.Open, the
	// volume and path for File.Close, the GUID's name for LocateProtocol.
	std::vector<std::string> details(const std::string &name) const
	{
		std::vector<std::string> out;
		for (const fake::call &c : fw.calls_to(name))
			out.push_back(c.detail);
		return out;
	}

	// The argument at `index`, counted from 0, of each call of that name. For AllocatePages 2 is
	// the page count and 3 the highest address allowed, for FreePages 1 is the page count, and for
	// File.Read 1 is the number of bytes asked for.
	std::vector<uint64_t> argument(const std::string &name, size_t index) const
	{
		std::vector<uint64_t> out;
		for (const fake::call &c : fw.calls_to(name))
			out.push_back(c.args.at(index));
		return out;
	}

	size_t count(const std::string &name) const { return fw.calls_to(name).size(); }

	efi_handle own = nullptr;
	efi_handle usb = nullptr;
	// The content of each file by its path; "usb:" for the second volume.
	std::map<std::string, bytes> files;
};

// --- The option search and its values, on the image's own volume.

struct value_case {
	// Also used as the test's name by the generator at the end of the suite, so it may hold only
	// letters, digits and underscores and must differ from the other cases' names.
	const char *name;
	std::u16string options;
	bool terminated; // the load options end in a NUL unit
	// The names as File.Open gets them, after leading separators are dropped and slashes turned.
	// It can be longer than `contents`, since an empty value or an empty file is opened but adds
	// no bytes.
	std::vector<std::string> opened;
	std::vector<std::string> contents; // back to back; none: EFI_NOT_READY
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. A failed case then prints its name instead of a dump of its bytes.
void PrintTo(const value_case &c, std::ostream *out)
{
	*out << c.name;
}

class option_values : public file_loading, public testing::WithParamInterface<value_case> {};

// No converter is offered here, so each value is taken as a path on the own volume and the list of
// opened names shows exactly how the options were split.
TEST_P(option_values, open_and_load)
{
	const value_case &c = GetParam();
	set_options(c.options, c.terminated);
	outcome r = load();
	EXPECT_EQ(details("File.Open"), c.opened);
	// Finding no bytes to load is not treated like an error: both outputs become 0 instead of
	// keeping their filler, no pages are asked for and nothing is printed.
	if (c.contents.empty()) {
		EXPECT_EQ(r.status, efi_not_ready);
		EXPECT_EQ(r.address, 0u);
		EXPECT_EQ(r.size, 0u);
		EXPECT_EQ(count("AllocatePages"), 0u);
	} else {
		EXPECT_EQ(r.status, efi_success);
		bytes expected = contents(c.contents);
		EXPECT_EQ(r.size, expected.size());
		EXPECT_EQ(loaded(r), expected);
	}
	EXPECT_EQ(fw.console(), "");
	release(r);
}

// The value is cut after the 255 p's and the search goes on right behind the cut, not behind the
// whole word. The next units are "initrd=", so the 38 q's count as a second value.
const std::u16string long_value = std::u16string(255, u'p') + u"initrd=" + std::u16string(38, u'q');

// An option with nothing behind it ends the search without an open, while one followed by a space
// gives an empty value that is opened. The NUL case passes the length 25, which is 12 + 1 + 12
// units, because a string built from the literal alone would end at the NUL inside it.
INSTANTIATE_TEST_SUITE_P(
	values, option_values,
	testing::Values(
		value_case{"two_files_back_to_back", u"initrd=a.img initrd=b.img", true, {"a.img", "b.img"},
			   {"a.img", "b.img"}},
		value_case{"inside_a_word", u"xinitrd=a.img", true, {"a.img"}, {"a.img"}},
		value_case{"leading_separators_dropped", u"initrd=//\\EFI/x.img", true, {"EFI\\x.img"}, {"EFI\\x.img"}},
		value_case{"last_value_ends_with_the_text", u"quiet initrd=s.img", false, {"s.img"}, {"s.img"}},
		value_case{"option_at_the_very_end", u"initrd=s.img initrd=", false, {"s.img"}, {"s.img"}},
		value_case{"only_the_option", u"initrd=", false, {}, {}},
		value_case{"no_option", u"quiet root=/dev/vda initrd", true, {}, {}},
		value_case{"case_matters", u"INITRD=a.img", true, {}, {}},
		value_case{"line_feed_ends_a_value", u"initrd=a.img\ninitrd=s.img", true, {"a.img", "s.img"},
			   {"a.img", "s.img"}},
		value_case{"nul_ends_a_value", std::u16string(u"initrd=s.img\0initrd=a.img", 25), true, {"s.img", "a.img"},
			   {"s.img", "a.img"}},
		value_case{"tab_is_kept", u"initrd=a.img\tb", true, {"a.img\tb"}, {"a.img\tb"}},
		value_case{"quotes_and_carriage_return_are_kept", u"initrd=\"q.img\"\r initrd=s.img", true,
			   {"\"q.img\"\r", "s.img"}, {"\"q.img\"\r", "s.img"}},
		value_case{"empty_value_is_opened", u"initrd= initrd=s.img", true, {"", "s.img"}, {"s.img"}},
		value_case{"separators_only_give_an_empty_value", u"initrd=/\\ initrd=s.img", true, {"", "s.img"},
			   {"s.img"}},
		value_case{"long_value_cut_at_255_units", u"initrd=" + long_value, true,
			   {std::string(255, 'p'), std::string(38, 'q')}, {std::string(255, 'p'), std::string(38, 'q')}},
		value_case{"empty_files_only", u"initrd=empty.img initrd=empty.img", true, {"empty.img", "empty.img"},
			   {}},
		value_case{"empty_file_among_others", u"initrd=empty.img initrd=s.img initrd=empty.img", true,
			   {"empty.img", "s.img", "empty.img"}, {"s.img"}}),
	[](const testing::TestParamInfo<value_case> &info) { return std::string(info.param.name); });

// The text is 12 units or 24 bytes, and one more byte makes the size 25. Half of that rounds down
// to 12 units; rounding up would add a unit to the name and s.img would not be found.
TEST_F(file_loading, odd_last_byte_is_ignored)
{
	bytes raw = utf16_bytes(u"initrd=s.img");
	raw.push_back('x');
	fw.set_load_options_bytes(raw);
	outcome r = load();
	EXPECT_EQ(r.status, efi_success);
	EXPECT_EQ(details("File.Open"), (std::vector<std::string>{"s.img"}));
	EXPECT_EQ(loaded(r), files.at("s.img"));
	release(r);
}

TEST_F(file_loading, options_without_text_name_no_file)
{
	// Size 40 with a null pointer is the harder half: the pointer has to be checked before the
	// text is read, whatever the size says. The empty call list shows that the loader returns
	// before it turns to the firmware.
	for (uint32_t size : {0u, 40u}) {
		fw.set_load_options_raw(nullptr, size);
		fw.clear_calls();
		outcome r = load();
		EXPECT_EQ(r.status, efi_not_ready) << size;
		EXPECT_EQ(r.address, 0u);
		EXPECT_EQ(r.size, 0u);
		EXPECT_EQ(fw.names(), std::vector<std::string>{}) << size;
	}
	EXPECT_EQ(fw.console(), "");
}

// The search compares by the given option alone, so "initrd=a.img" is passed over. "dtb=" is also
// found inside "xdtb=", as the match need not start a word, and that gives the second file.
TEST_F(file_loading, other_option_names)
{
	set_options(u"initrd=a.img dtb=EFI/x.img xdtb=s.img");
	outcome r = load(no_limit, no_limit, u"dtb=", 8);
	EXPECT_EQ(r.status, efi_success);
	EXPECT_EQ(details("File.Open"), (std::vector<std::string>{"EFI\\x.img", "s.img"}));
	EXPECT_EQ(loaded(r), contents({"EFI\\x.img", "s.img"}));
	release(r);
}

// Each output is passed as null once. The other one must keep its filler, so the check comes
// before the outputs are set to anything, and before the first firmware call.
TEST_F(file_loading, null_outputs_are_refused_at_once)
{
	set_options(u"initrd=a.img");
	uint32_t value = untouched;
	EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"initrd=", 14, no_limit, no_limit, nullptr, &value),
		  efi_invalid_parameter);
	EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"initrd=", 14, no_limit, no_limit, &value, nullptr),
		  efi_invalid_parameter);
	EXPECT_EQ(value, untouched);
	EXPECT_EQ(fw.names(), std::vector<std::string>{});
	EXPECT_EQ(fw.console(), "");
}

// --- Whole calls: the volume each value names, and every failure.

struct injection {
	// The name under which the fake records the call, such as "File.Read".
	const char *call;
	// A status of 0 is given for ConvertTextToDevicePath, which returns a pointer and has no
	// status to report.
	efi_status status;
	// Counted from 1. The third File.Read of "initrd=a.img initrd=b.img" is the second one for
	// b.img: a.img takes one, b.img gets 4096 bytes with the next, and the request for the last
	// 904 fails.
	size_t nth;
	// How many calls in a row fail, from the nth on.
	size_t times;
};

struct load_case {
	const char *name;
	bool from_text; // the firmware offers Device Path From Text
	std::u16string options;
	std::vector<injection> injections;
	// A plain function pointer, so a lambda given here cannot capture. It gets the firmware and
	// the own volume as arguments instead.
	void (*setup)(fake::firmware &fw, efi_handle own);
	efi_status status;
	std::vector<std::string> contents; // back to back, on success
	std::vector<std::string> closed;   // File.Close in order: volume name and path
	std::string console;
};

void PrintTo(const load_case &c, std::ostream *out)
{
	*out << c.name;
}

const std::vector<injection> no_injection;
// The test calls `setup` without asking whether there is one, so a case with nothing to prepare
// needs this and not a null pointer.
void no_setup(fake::firmware &, efi_handle) {}

class whole_calls : public file_loading, public testing::WithParamInterface<load_case> {};

// Runs one load with its preparations and failures and compares everything a caller or user could
// notice: status, outputs, loaded bytes, the order of closing and the console text.
TEST_P(whole_calls, outcome_messages_and_nothing_left)
{
	const load_case &c = GetParam();
	if (c.from_text)
		fw.offer_device_path_from_text();
	c.setup(fw, own);
	// Comes after the set-up, because it clears the call record. The failures are armed after
	// that, so that no preparing call can use one up.
	set_options(c.options);
	for (const injection &i : c.injections)
		fw.fail(i.call, i.status, i.nth, i.times);
	outcome r = load();
	EXPECT_EQ(r.status, c.status);
	if (c.status == efi_success) {
		bytes expected = contents(c.contents);
		EXPECT_EQ(r.size, expected.size());
		EXPECT_EQ(loaded(r), expected);
	} else {
		// A real error leaves both outputs as they were, even when earlier files were already
		// loaded. The block with those files is gone by then, so an address would point to freed
		// pages.
		EXPECT_EQ(r.address, untouched);
		EXPECT_EQ(r.size, untouched);
	}
	// A file is closed before the root of its volume, and both before the next value is opened. If
	// the open itself fails, just the root appears, as in "open_fails".
	EXPECT_EQ(details("File.Close"), c.closed);
	EXPECT_EQ(fw.console(), c.console);
	if (c.status == efi_success)
		release(r);
	else
		EXPECT_EQ(fw.leaks(), fake::nothing);
}

std::string name_of(const testing::TestParamInfo<load_case> &info)
{
	return info.param.name;
}

// A file-path node whose name has no NUL of its own.
bytes unterminated_file_node(const std::u16string &name)
{
	// The name's end is given by the node's length alone, since the bytes are those of the text
	// and no more.
	return path::node(efi_device_path_media, efi_device_path_media_file_path, utf16_bytes(name));
}

// If no volume can be reached through the path, the whole value text is tried on the own volume.
// If the volume was found but opening it answers not found or unsupported, the node's name is
// tried there instead, so boot\c.img is opened. Another failure of OpenVolume ends the call, and a
// path without a file node behind the volume gives EFI_LOAD_ERROR.
INSTANTIATE_TEST_SUITE_P(
	volumes, whole_calls,
	testing::Values(
		load_case{"named_volume", true, u"initrd=VenHw(usb)/boot/c.img", no_injection, no_setup, efi_success,
			  {"usb:boot\\c.img"}, {usb_root + "boot\\c.img", usb_root}, ""},
		load_case{"named_volume_then_own", true, u"initrd=VenHw(usb)/boot/c.img initrd=boot/c.img", no_injection,
			  no_setup, efi_success, {"usb:boot\\c.img", "boot\\c.img"},
			  {usb_root + "boot\\c.img", usb_root, own_root + "boot\\c.img", own_root}, ""},
		load_case{"plain_path_names_the_own_volume", true, u"initrd=EFI/x.img", no_injection, no_setup,
			  efi_success, {"EFI\\x.img"}, {own_root + "EFI\\x.img", own_root}, ""},
		load_case{"without_converter_the_text_is_a_path_on_the_own_volume", false,
			  u"initrd=VenHw(usb)/boot/c.img", no_injection, no_setup, efi_success,
			  {"VenHw(usb)\\boot\\c.img"}, {own_root + "VenHw(usb)\\boot\\c.img", own_root}, ""},
		load_case{"failed_conversion_falls_back", true, u"initrd=VenHw(usb)/boot/c.img",
			  {{"DevicePathFromText.ConvertTextToDevicePath", 0, 1, 1}}, no_setup, efi_success,
			  {"VenHw(usb)\\boot\\c.img"}, {own_root + "VenHw(usb)\\boot\\c.img", own_root}, ""},
		load_case{"failed_device_lookup_falls_back", true, u"initrd=VenHw(usb)/boot/c.img",
			  {{"LocateDevicePath", efi_device_error, 1, 1}}, no_setup, efi_success,
			  {"VenHw(usb)\\boot\\c.img"}, {own_root + "VenHw(usb)\\boot\\c.img", own_root}, ""},
		load_case{"named_device_without_file_system_falls_back", true, u"initrd=VenHw(usb)/boot/c.img",
			  {{"HandleProtocol", efi_device_error, 1, 1}}, no_setup, efi_success,
			  {"VenHw(usb)\\boot\\c.img"}, {own_root + "VenHw(usb)\\boot\\c.img", own_root}, ""},
		load_case{"named_volume_not_found_falls_back_with_the_node_name", true, u"initrd=VenHw(usb)/boot/c.img",
			  {{"SimpleFileSystem.OpenVolume", efi_not_found, 1, 1}}, no_setup, efi_success,
			  {"boot\\c.img"}, {own_root + "boot\\c.img", own_root}, "EFI stub: ERROR: Failed to open volume\n"},
		load_case{"named_volume_unsupported_falls_back_with_the_node_name", true,
			  u"initrd=VenHw(usb)/boot/c.img", {{"SimpleFileSystem.OpenVolume", efi_unsupported, 1, 1}},
			  no_setup, efi_success, {"boot\\c.img"}, {own_root + "boot\\c.img", own_root},
			  "EFI stub: ERROR: Failed to open volume\n"},
		load_case{"named_volume_fails_to_open", true, u"initrd=s.img initrd=VenHw(usb)/boot/c.img",
			  {{"SimpleFileSystem.OpenVolume", efi_device_error, 2, 1}}, no_setup, efi_device_error, {},
			  {own_root + "s.img", own_root}, "EFI stub: ERROR: Failed to open volume\n"},
		load_case{"path_ends_at_the_volume", true, u"initrd=s.img initrd=VenHw(usb)", no_injection, no_setup,
			  efi_load_error, {}, {own_root + "s.img", own_root},
			  "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\n"},
		load_case{"path_goes_on_with_no_file_node", true, u"initrd=VenHw(usb)/VenMedia", no_injection, no_setup,
			  efi_load_error, {}, {}, "EFI stub: WARNING: Unexpected device path node type: (4, 3)\n"},
		load_case{"node_name_without_nul_is_terminated", true, u"initrd=Short-and-a-longer-text",
			  no_injection,
			  [](fake::firmware &fw, efi_handle) {
				  // The value has 23 units and the node's name 10. If both went through one name
				  // area, the value's last 13 units would stand behind the name unless a NUL is
				  // written after it.
				  fw.name_device(u"Short", path::join({path::vendor_hardware(usb_guid),
								      unterminated_file_node(u"boot\\c.img")}));
			  },
			  efi_success, {"usb:boot\\c.img"}, {usb_root + "boot\\c.img", usb_root}, ""},
		load_case{"node_name_beyond_the_name_area_is_cut", true, u"initrd=Long", no_injection,
			  [](fake::firmware &fw, efi_handle) {
				  // 300 units without a NUL are cut to 255, which leaves the same limit as for a
				  // value taken from the options.
				  fw.name_device(u"Long", path::join({path::vendor_hardware(usb_guid),
								     unterminated_file_node(std::u16string(300, u'n'))}));
			  },
			  efi_success, {"usb:" + std::string(255, 'n')}, {usb_root + std::string(255, 'n'), usb_root},
			  ""}),
	name_of);

// The size cases sit at the 32-bit edge. With 3000 bytes loaded, a second size of 0x100000000 -
// 3000 makes the total one too many and is refused before an allocation; one byte less gives
// 0xffffffff, which passes that check and fails in AllocatePages, hence the other message. A file
// that ends early must end the call, not keep it reading.
INSTANTIATE_TEST_SUITE_P(
	failures, whole_calls,
	testing::Values(
		load_case{"open_fails", false, u"initrd=a.img", {{"File.Open", efi_device_error, 1, 1}}, no_setup,
			  efi_device_error, {}, {own_root}, "EFI stub: ERROR: Failed to open file: a.img\n"},
		load_case{"open_fails_on_the_second_file", false, u"initrd=a.img initrd=b.img initrd=s.img",
			  {{"File.Open", efi_device_error, 2, 1}}, no_setup, efi_device_error, {},
			  {own_root + "a.img", own_root, own_root}, "EFI stub: ERROR: Failed to open file: b.img\n"},
		load_case{"missing_file_shows_its_path_with_backslashes", false, u"initrd=EFI/none.img initrd=a.img",
			  no_injection, no_setup, efi_not_found, {}, {own_root},
			  "EFI stub: ERROR: Failed to open file: EFI\\none.img\n"},
		load_case{"get_info_fails", false, u"initrd=a.img", {{"File.GetInfo", efi_device_error, 1, 1}},
			  no_setup, efi_device_error, {}, {own_root + "a.img", own_root},
			  "EFI stub: ERROR: Failed to get file info\n"},
		load_case{"get_info_fails_on_the_second_file", false, u"initrd=a.img initrd=s.img",
			  {{"File.GetInfo", efi_buffer_too_small, 2, 1}}, no_setup, efi_buffer_too_small, {},
			  {own_root + "a.img", own_root, own_root + "s.img", own_root},
			  "EFI stub: ERROR: Failed to get file info\n"},
		load_case{"read_fails", false, u"initrd=a.img", {{"File.Read", efi_device_error, 1, 1}}, no_setup,
			  efi_device_error, {}, {own_root + "a.img", own_root}, "EFI stub: ERROR: Failed to read file\n"},
		load_case{"read_fails_after_the_buffer_was_remade", false, u"initrd=a.img initrd=b.img",
			  {{"File.Read", efi_device_error, 3, 1}}, no_setup, efi_device_error, {},
			  {own_root + "a.img", own_root, own_root + "b.img", own_root},
			  "EFI stub: ERROR: Failed to read file\n"},
		load_case{"own_volume_fails_to_open", false, u"initrd=a.img",
			  {{"SimpleFileSystem.OpenVolume", efi_device_error, 1, 1}}, no_setup, efi_device_error, {}, {},
			  "EFI stub: ERROR: Failed to open volume\n"},
		load_case{"own_device_without_file_system", false, u"initrd=a.img",
			  {{"HandleProtocol", efi_unsupported, 1, 1}}, no_setup, efi_unsupported, {}, {},
			  "EFI stub: ERROR: Failed to handle fs_proto\n"},
		load_case{"own_device_fails_on_the_second_file", true, u"initrd=a.img initrd=s.img",
			  {{"HandleProtocol", efi_device_error, 2, 1}}, no_setup, efi_device_error, {},
			  {own_root + "a.img", own_root}, "EFI stub: ERROR: Failed to handle fs_proto\n"},
		load_case{"allocation_fails", false, u"initrd=a.img", {{"AllocatePages", efi_out_of_resources, 1, 1}},
			  no_setup, efi_out_of_resources, {}, {own_root + "a.img", own_root},
			  "EFI stub: ERROR: Failed to allocate memory for files\n"},
		load_case{"remaking_the_buffer_fails", false, u"initrd=a.img initrd=b.img",
			  {{"AllocatePages", efi_out_of_resources, 2, 1}}, no_setup, efi_out_of_resources, {},
			  {own_root + "a.img", own_root, own_root + "b.img", own_root},
			  "EFI stub: ERROR: Failed to allocate memory for files\n"},
		load_case{"file_shorter_than_its_size", false, u"initrd=a.img", no_injection,
			  [](fake::firmware &fw, efi_handle own) { fw.overstate_size(own, "a.img", 3500); },
			  efi_load_error, {}, {own_root + "a.img", own_root},
			  "EFI stub: ERROR: File ended before its reported size\n"},
		load_case{"second_file_shorter_than_its_size", false, u"initrd=s.img initrd=b.img", no_injection,
			  [](fake::firmware &fw, efi_handle own) { fw.overstate_size(own, "b.img", 9000); },
			  efi_load_error, {}, {own_root + "s.img", own_root, own_root + "b.img", own_root},
			  "EFI stub: ERROR: File ended before its reported size\n"},
		load_case{"file_of_4_gib", false, u"initrd=a.img", no_injection,
			  [](fake::firmware &fw, efi_handle own) { fw.overstate_size(own, "a.img", 0x100000000ull); },
			  efi_out_of_resources, {}, {own_root + "a.img", own_root},
			  "EFI stub: ERROR: Files do not fit below 4 GiB\n"},
		load_case{"total_beyond_32_bits", false, u"initrd=a.img initrd=b.img", no_injection,
			  [](fake::firmware &fw, efi_handle own) { fw.overstate_size(own, "b.img", 0x100000000ull - 3000); },
			  efi_out_of_resources, {}, {own_root + "a.img", own_root, own_root + "b.img", own_root},
			  "EFI stub: ERROR: Files do not fit below 4 GiB\n"},
		load_case{"largest_total_goes_on_to_the_allocation", false, u"initrd=a.img initrd=b.img", no_injection,
			  [](fake::firmware &fw, efi_handle own) { fw.overstate_size(own, "b.img", 0xffffffffull - 3000); },
			  efi_out_of_resources, {}, {own_root + "a.img", own_root, own_root + "b.img", own_root},
			  "EFI stub: ERROR: Failed to allocate memory for files\n"}),
	name_of);

// A converter of the test's own whose path holds a node too short for its
// header behind the second volume.
efi_device_path *EFIAPI convert_to_short_node(const char16_t *)
{
	// The two bytes 2, 0 are the node's length, little-endian: 2, though the header alone takes 4.
	// Subtracting the header from it without a check would give a huge name length.
	bytes nodes = path::join({path::vendor_hardware(usb_guid), {efi_device_path_media,
				  efi_device_path_media_file_path, 2, 0}, path::end()});
	// The path is allocated as if the firmware had made it for the loader, which must free it
	// after use. The test does not free it, so its leak check covers this too.
	void *copy = fake::firmware::live().allocate_for_stub(efi_loader_data, nodes.size());
	memcpy(copy, nodes.data(), nodes.size());
	return (efi_device_path *)copy;
}

// The short node counts as a file node with an empty name. That name is opened and adds no bytes,
// so the call ends with EFI_NOT_READY like other options that yield nothing.
TEST_F(file_loading, node_shorter_than_its_header_names_no_file)
{
	auto converter = fw.place_record<efi_device_path_from_text_protocol>();
	converter->convert_text_to_device_path = convert_to_short_node;
	fw.install(fw.add_handle("short converter"), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, converter);
	// Long on purpose: if the value's text were still in use after the conversion, File.Open would
	// show it instead of the empty name.
	set_options(u"initrd=anything-long-enough-to-leave-text-behind");
	outcome r = load();
	EXPECT_EQ(r.status, efi_not_ready);
	EXPECT_EQ(details("File.Open"), (std::vector<std::string>{""}));
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// --- The block of pages.

TEST_F(file_loading, buffer_is_remade_whole_when_a_page_is_needed)
{
	// The totals grow from 3000 to 8000 to 11000 bytes. With pages of 4096 bytes that is 1, 2 and
	// 3 pages, so each file needs a new block and the earlier contents must be carried over.
	set_options(u"initrd=a.img initrd=b.img initrd=a.img");
	outcome r = load();
	ASSERT_EQ(r.status, efi_success);
	EXPECT_EQ(loaded(r), contents({"a.img", "b.img", "a.img"}));
	EXPECT_EQ(r.size, 11000u);
	std::vector<uint64_t> allocated = argument("AllocatePages", 2);
	EXPECT_EQ(allocated, (std::vector<uint64_t>{1, 2, 3}));
	// Each earlier block is released once its bytes are in the next one.
	std::vector<fake::call> frees = fw.calls_to("FreePages");
	// Two releases for three blocks: the last one belongs to the caller and goes back in
	// release().
	ASSERT_EQ(frees.size(), 2u);
	EXPECT_EQ(frees[0].args.at(1), 1u);
	EXPECT_EQ(frees[1].args.at(1), 2u);
	// Every Read asks for all the bytes still missing.
	EXPECT_EQ(argument("File.Read", 1), (std::vector<uint64_t>{3000, 5000, 904, 3000}));
	release(r);
}

// 100 and 700 bytes fit in the first page together, so the second file goes into the block already
// there and nothing is allocated or freed for it.
TEST_F(file_loading, small_files_share_a_page)
{
	set_options(u"initrd=s.img initrd=EFI/x.img");
	outcome r = load();
	ASSERT_EQ(r.status, efi_success);
	EXPECT_EQ(loaded(r), contents({"s.img", "EFI\\x.img"}));
	EXPECT_EQ(argument("AllocatePages", 2), (std::vector<uint64_t>{1}));
	EXPECT_EQ(count("FreePages"), 0u);
	release(r);
}

// Limits as offsets from the start of fake RAM; `top` is 0xffffffff.
constexpr int64_t top = INT64_MIN;
constexpr int64_t mib = 1 << 20;

struct limit_case {
	const char *name;
	// Turned into an address by at(). An offset of 16 * mib - 1 is the last byte of the first 16
	// MiB of fake RAM, and -1 lies just below the RAM, where no page can be.
	int64_t soft;
	int64_t hard;
	std::vector<injection> injections;
	std::vector<int64_t> asked; // the highest address of each AllocatePages
	efi_status status;
	std::string console;
};

void PrintTo(const limit_case &c, std::ostream *out)
{
	*out << c.name;
}

class limits : public file_loading, public testing::WithParamInterface<limit_case> {
protected:
	// `top` is a mark and not an offset, so it has to be caught before the addition. It is
	// INT64_MIN, which no case could mean as a distance.
	uint32_t at(int64_t offset) const { return offset == top ? no_limit : (uint32_t)(fw.ram_base() + offset); }
};

// Loads one file of one page, so that each AllocatePages call stands for one limit tried.
TEST_P(limits, soft_limit_first_only_when_lower)
{
	const limit_case &c = GetParam();
	set_options(u"initrd=a.img");
	for (const injection &i : c.injections)
		fw.fail(i.call, i.status, i.nth, i.times);
	outcome r = load(at(c.soft), at(c.hard));
	EXPECT_EQ(r.status, c.status);
	// The expected limits are worked out here and not in the table, because they depend on where
	// the fake RAM lies.
	std::vector<uint64_t> asked;
	for (int64_t offset : c.asked)
		asked.push_back(at(offset));
	EXPECT_EQ(argument("AllocatePages", 3), asked);
	EXPECT_EQ(fw.console(), c.console);
	if (c.status != efi_success) {
		EXPECT_EQ(r.address, untouched);
		EXPECT_EQ(fw.leaks(), fake::nothing);
		return;
	}
	// The last limit asked is the one that succeeded. The page's last byte must not lie above it,
	// and the sum is made in 64 bits so that it cannot wrap.
	EXPECT_LE((uint64_t)r.address + efi_page_size - 1, asked.back());
	EXPECT_EQ(loaded(r), files.at("a.img"));
	release(r);
}

// The soft limit is tried first if it is below the hard one; otherwise the hard limit is the
// single request. A second request follows when the first is out of resources, while EFI_NOT_FOUND
// below the soft limit ends the call although the hard limit was not tried.
INSTANTIATE_TEST_SUITE_P(
	buffer, limits,
	testing::Values(
		limit_case{"soft_above_hard_asks_below_hard_only", top, 64 * mib - 1, no_injection, {64 * mib - 1},
			   efi_success, ""},
		limit_case{"equal_limits_ask_once", 32 * mib - 1, 32 * mib - 1, no_injection, {32 * mib - 1}, efi_success,
			   ""},
		limit_case{"soft_below_hard_asks_below_soft", 16 * mib - 1, top, no_injection, {16 * mib - 1},
			   efi_success, ""},
		limit_case{"no_room_below_soft_asks_below_hard", -1, top, no_injection, {-1, top}, efi_success, ""},
		limit_case{"soft_out_of_resources_asks_below_hard", 16 * mib - 1, 64 * mib - 1,
			   {{"AllocatePages", efi_out_of_resources, 1, 1}}, {16 * mib - 1, 64 * mib - 1}, efi_success, ""},
		limit_case{"other_soft_failure_ends_the_call", 16 * mib - 1, top, {{"AllocatePages", efi_not_found, 1, 1}},
			   {16 * mib - 1}, efi_not_found, "EFI stub: ERROR: Failed to allocate memory for files\n"},
		limit_case{"both_limits_fail", 16 * mib - 1, top, {{"AllocatePages", efi_out_of_resources, 1, 2}},
			   {16 * mib - 1, top}, efi_out_of_resources,
			   "EFI stub: ERROR: Failed to allocate memory for files\n"}),
	[](const testing::TestParamInfo<limit_case> &info) { return std::string(info.param.name); });

// --- The Device Path From Text protocol, found once and kept.

TEST_F(file_loading, converter_is_located_once_for_every_file_and_call)
{
	fw.offer_device_path_from_text();
	set_options(u"initrd=a.img initrd=s.img dtb=EFI/x.img");
	outcome initrd = load();
	ASSERT_EQ(initrd.status, efi_success);
	// The first block goes back before the second call, so the leak check at the end speaks for
	// the second one alone.
	free_pages_sized(initrd.size, initrd.address);
	outcome dtb = load(no_limit, no_limit, u"dtb=", 8);
	ASSERT_EQ(dtb.status, efi_success);
	EXPECT_EQ(loaded(dtb), files.at("EFI\\x.img"));
	EXPECT_EQ(details("LocateProtocol"), (std::vector<std::string>{"EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID"}));
	// The converter gets the value as it stands in the options: "EFI/x.img" still has its slash,
	// while the file is opened as EFI\x.img.
	EXPECT_EQ(details("DevicePathFromText.ConvertTextToDevicePath"),
		  (std::vector<std::string>{"a.img", "s.img", "EFI/x.img"}));
	EXPECT_NE(device_path_from_text_cache, nullptr);
	release(dtb);
}

// The options hold no "initrd=", so the lookup has to wait until a value is found. Done up front,
// it would show in the call list.
TEST_F(file_loading, converter_is_not_looked_up_without_a_file)
{
	fw.offer_device_path_from_text();
	set_options(u"quiet dtb=x.dtb");
	EXPECT_EQ(load().status, efi_not_ready);
	EXPECT_EQ(fw.names(), std::vector<std::string>{});
	EXPECT_EQ(device_path_from_text_cache, nullptr);
}

// No converter is offered, so the lookup fails for a.img and again for s.img. Null in the cache
// means "not found yet", not "known to be absent", and the failure is not reported because plain
// paths work without it.
TEST_F(file_loading, failed_lookup_is_tried_again_for_the_next_file)
{
	set_options(u"initrd=a.img initrd=s.img");
	outcome r = load();
	ASSERT_EQ(r.status, efi_success);
	EXPECT_EQ(count("LocateProtocol"), 2u);
	EXPECT_EQ(device_path_from_text_cache, nullptr);
	EXPECT_EQ(fw.console(), "");
	release(r);
}

} // namespace
