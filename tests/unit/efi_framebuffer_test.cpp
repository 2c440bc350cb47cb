// The frame-buffer step against the fake firmware's Graphics Output
// adapters: the pixel layouts, the record's allocation and release, the
// adapter and mode choice, the record filled byte for byte from the mode in
// force, and the mode list.
#include <cstring>
#include <string>
#include <vector>

#include "efi/framebuffer.h"
#include "efi/pixel_format.h"
#include "efi/uefi_guids.h"
#include "efi/video_options.h"
#include "fake_firmware.h"
#include "fake_firmware_graphics.h"

namespace {

using fake::graphics_mode;

// parse_video_options() leaves its result in this global, from which the frame-buffer step takes
// the request. Unless it is emptied, the option of one test would choose the mode in the next.
fake::stub_reset reset_request([] { video_request = {}; });

constexpr uint32_t rgb = pixel_red_green_blue_reserved_8bit;
constexpr uint32_t bgr = pixel_blue_green_red_reserved_8bit;
constexpr uint32_t bit_mask = pixel_bit_mask;
constexpr uint32_t blt_only = pixel_blt_only;

// In the order red, green, blue, reserved. Their bits span 16, 24 and 32 places, which is what the
// depth cases below rely on.
constexpr efi_pixel_bitmask masks_565 = {0xf800, 0x07e0, 0x001f, 0};
constexpr efi_pixel_bitmask masks_888 = {0xff0000, 0x00ff00, 0x0000ff, 0};
constexpr efi_pixel_bitmask masks_8888 = {0xff0000, 0x00ff00, 0x0000ff, 0xff000000};

// --- Pixel layouts.

struct bits_case {
	uint32_t pixel_format;
	efi_pixel_bitmask masks;
	uint32_t bits;
};

// The masks count for the bit-mask format alone; the others give 32 even when masks are passed.
// For a bit mask the result is the distance from the lowest to the highest bit set in any mask, so
// the single bit 0x00010000 gives 1 and no bits at all give 0.
TEST(pixel_format, mode_bits_per_pixel)
{
	const bits_case cases[] = {
		{rgb, masks_565, 32},
		{bgr, {}, 32},
		{blt_only, {}, 32},
		{7, masks_565, 32},
		{bit_mask, masks_888, 24},
		{bit_mask, masks_565, 16},
		{bit_mask, masks_8888, 32},
		{bit_mask, {}, 0},
		// The span of all masks together, bits that no mask holds included.
		{bit_mask, {0xff000000, 0, 0x0000ff, 0}, 32},
		{bit_mask, {0, 0, 0, 0x00010000}, 1},
		{bit_mask, {0x7c00, 0x03e0, 0x001f, 0x8000}, 16},
	};
	for (const bits_case &c : cases)
		EXPECT_EQ(mode_bits_per_pixel(c.pixel_format, c.masks), c.bits)
			<< "format " << c.pixel_format << " masks " << std::hex << c.masks.red_mask << " "
			<< c.masks.green_mask << " " << c.masks.blue_mask << " " << c.masks.reserved_mask;
}

struct mask_case {
	uint32_t mask;
	unsigned shift, width;
};

// The shift is the lowest set bit and the width reaches up to the highest, gaps included:
// 0x0000f0f0 runs from bit 4 to bit 15, which makes 12.
TEST(pixel_format, mask_position_and_width)
{
	const mask_case cases[] = {
		{0, 0, 0},	       {0xf800, 11, 5},		{0x07e0, 5, 6},	     {0x001f, 0, 5},
		{0x80000000, 31, 1},   {0xffffffff, 0, 32},	{0x0000f0f0, 4, 12}, {0xff000000, 24, 8},
		{0x00000001, 0, 1},
	};
	for (const mask_case &c : cases) {
		// The filler shows that both outputs are written for a mask of 0 too, where they must
		// become 0.
		uint8_t shift = 0x5a, width = 0x5a;
		mask_position_and_width(c.mask, &shift, &width);
		EXPECT_EQ(shift, c.shift) << std::hex << "mask " << c.mask;
		EXPECT_EQ(width, c.width) << std::hex << "mask " << c.mask;
	}
}

// Blt-only modes offer no memory to draw in, and values above it are unknown, so neither may be
// chosen. The large value guards against a test that rejects just the neighbours.
TEST(pixel_format, usable_formats_have_a_frame_buffer)
{
	EXPECT_TRUE(pixel_format_usable(rgb));
	EXPECT_TRUE(pixel_format_usable(bgr));
	EXPECT_TRUE(pixel_format_usable(bit_mask));
	EXPECT_FALSE(pixel_format_usable(blt_only));
	EXPECT_FALSE(pixel_format_usable(4));
	EXPECT_FALSE(pixel_format_usable(0x7fffffff));
}

// --- The record as the kernel reads it: fields at their offsets, written
// here from the layout's numbers rather than from the stub's struct.

struct record_fields {
	uint16_t width, height, bits_per_pixel;
	// One value here, but two fields in the record: the low 32 bits and the high 32 bits are
	// stored apart.
	uint64_t base;
	uint32_t byte_size;
	uint16_t bytes_per_line;
	// Width and shift of red, green, blue and the spare channel.
	uint8_t channels[8];
	// In the cases below 1 for a base under 4 GiB and 3 for one above it.
	uint32_t flags;
};

// Builds the 64 bytes the kernel should find. Bytes that are not put stay 0 and are compared as
// well, so a stray write into another field fails the test.
fake::bytes record_bytes(const record_fields &f)
{
	fake::bytes b(64, 0);
	// Writes the lowest byte first, whatever the host's byte order.
	auto put = [&](size_t at, uint64_t value, size_t size) {
		for (size_t i = 0; i < size; i++)
			b[at + i] = (uint8_t)(value >> (8 * i));
	};
	put(0x0f, 0x70, 1);
	put(0x12, f.width, 2);
	put(0x14, f.height, 2);
	put(0x16, f.bits_per_pixel, 2);
	// A base of 0x123456000 puts 0x23456000 here and 1 into the high part at 0x3a.
	put(0x18, (uint32_t)f.base, 4);
	put(0x1c, f.byte_size, 4);
	put(0x24, f.bytes_per_line, 2);
	for (size_t i = 0; i < 8; i++)
		put(0x26 + i, f.channels[i], 1);
	put(0x32, 1, 2);
	put(0x36, f.flags, 4);
	put(0x3a, f.base >> 32, 4);
	return b;
}

// Every byte that differs, as "0x12: 0x20, expected 0x03".
std::vector<std::string> differences(const void *record, const fake::bytes &expected)
{
	// Collects the differences instead of stopping at the first, so that one failed run shows
	// which fields are off. The record must be at least as long as `expected`.
	std::vector<std::string> out;
	const uint8_t *actual = (const uint8_t *)record;
	for (size_t i = 0; i < expected.size(); i++)
		if (actual[i] != expected[i])
			out.push_back(fake::hex(i) + ": " + fake::hex(actual[i]) + ", expected " + fake::hex(expected[i]));
	return out;
}

// Used where a failing step must leave the record as it was, which in these tests is all zero.
bool all_zero(const framebuffer_info &record)
{
	return differences(&record, fake::bytes(64, 0)).empty();
}

fake::config console_input(bool present)
{
	fake::config c;
	c.console_input = present;
	return c;
}

// Gives the tests a firmware with Graphics Output adapters and the two steps of the boot sequence,
// the size probe and the configuration. Adapters must be added before the probe, and an option
// parsed before configure().
class framebuffer : public fake::firmware_test {
protected:
	// The console input has to be settled before the firmware is built, so it comes in through the
	// constructor and not through a call in the test.
	explicit framebuffer(bool with_console_input = true) : fake::firmware_test(console_input(with_console_input))
	{
	}

	efi_boot_services *bs = fw.system_table()->boot_services;

	// The boot sequence's size probe: the bytes of the handle list.
	efi_uintn handle_list_size()
	{
		// A size of 0 makes LocateHandle answer that the buffer is too small and store the size
		// needed. That needs at least one adapter; with none there is no list to measure.
		efi_uintn size = 0;
		EXPECT_EQ(bs->locate_handle(efi_by_protocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr),
			  efi_buffer_too_small);
		return size;
	}

	// The probe, then the step itself on a record of the test's own.
	efi_status configure(framebuffer_info *record)
	{
		// The probe runs on each call, so a failure armed for LocateHandle would hit it and not
		// the step. Tests of that failure call configure_framebuffer() themselves.
		return configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_list_size());
	}

	// QueryMode and SetMode both take the protocol first and the mode number second, so argument 1
	// is the number for either.
	std::vector<uint64_t> numbers_given(const std::string &call) const
	{
		std::vector<uint64_t> out;
		for (const fake::call &c : fw.calls_to(call))
			out.push_back(c.args[1]);
		return out;
	}
};

// --- Allocation and release.

TEST_F(framebuffer, record_is_zeroed_acpi_reclaim_pool_published_before_it_is_filled)
{
	// The record must be zero and already in the configuration table when the allocation returns,
	// as the caller fills it in place afterwards.
	framebuffer_info *record = alloc_framebuffer_info();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(fw.table(framebuffer_info_guid), record);
	EXPECT_TRUE(all_zero(*record));
	std::vector<fake::pool_block> blocks = fw.pool_blocks();
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(blocks[0].address, (uint64_t)(uintptr_t)record);
	EXPECT_EQ(blocks[0].size, 64u);
	EXPECT_EQ(blocks[0].type, efi_acpi_reclaim_memory);

	fw.clear_calls();
	free_framebuffer_info(record);
	// The order matters: the table entry has to go before the memory does, or the table would
	// point to a freed block for a while. The entry is removed by installing a null pointer, which
	// the next check looks for.
	EXPECT_EQ(fw.names(), (std::vector<std::string>{"InstallConfigurationTable", "FreePool"}));
	EXPECT_EQ(fw.calls_to("InstallConfigurationTable")[0].args[1], 0u);
	EXPECT_EQ(fw.table(framebuffer_info_guid), nullptr);
	EXPECT_EQ(fw.leaks(), fake::nothing);
	EXPECT_EQ(fw.console(), "");
}

// In the second round the pool block has already been allocated when the table call fails, so the
// function has to give it back before it returns null.
TEST_F(framebuffer, no_record_when_the_pool_or_the_table_fails)
{
	for (const char *failing : {"AllocatePool", "InstallConfigurationTable"}) {
		fw.fail(failing, efi_out_of_resources);
		EXPECT_EQ(alloc_framebuffer_info(), nullptr) << failing;
		EXPECT_EQ(fw.table(framebuffer_info_guid), nullptr) << failing;
		EXPECT_EQ(fw.leaks(), fake::nothing) << failing;
	}
	EXPECT_EQ(fw.console(), "");
}

// Lets a caller release without asking whether it ever got a record. Not even the table is
// touched.
TEST_F(framebuffer, releasing_no_record_does_nothing)
{
	free_framebuffer_info(nullptr);
	EXPECT_EQ(fw.names(), fake::nothing);
}

// --- Adapter choice.

struct adapter_spec {
	// Decides whether the adapter may be chosen at all; `console_out` ranks those that may.
	uint32_t pixel_format;
	bool console_out;
};

struct adapter_case {
	const char *name;
	std::vector<adapter_spec> adapters;
	int chosen; // -1: none is usable
	// HandleProtocol calls: the walk stops at the first console adapter.
	size_t lookups;
	// The first handle's Graphics Output protocol cannot be had.
	bool first_lookup_fails = false;
};

// Each adapter's frame buffer lies at its own address, so that the record
// tells which one was chosen.
uint64_t adapter_base(size_t index)
{
	// Steps of 16 MiB from a start below 4 GiB, so comparing the low half of the record's base is
	// enough to tell the adapters apart.
	return 0x50000000 + 0x1000000 * index;
}

class adapter_choice : public framebuffer, public testing::WithParamInterface<adapter_case> {};

// Gives each adapter one 800x600 mode, so that the choice can depend on the pixel format and the
// console mark and not on the modes.
TEST_P(adapter_choice, picks)
{
	const adapter_case &c = GetParam();
	for (size_t i = 0; i < c.adapters.size(); i++) {
		graphics_mode m{800, 600, c.adapters[i].pixel_format, masks_888};
		fake::add_graphics_adapter(fw, {{m}, 0, adapter_base(i), c.adapters[i].console_out});
	}
	if (c.first_lookup_fails)
		fw.fail("HandleProtocol", efi_unsupported);
	fw.mark();
	framebuffer_info record = {};
	efi_status status = configure(&record);
	// With no usable adapter the answer is EFI_NOT_FOUND and the record stays as it was passed in.
	if (c.chosen < 0) {
		EXPECT_EQ(status, efi_not_found);
		EXPECT_TRUE(all_zero(record));
	} else {
		EXPECT_EQ(status, efi_success);
		EXPECT_EQ((uint32_t)record.base_low, (uint32_t)adapter_base(c.chosen));
	}
	EXPECT_EQ(fw.calls_to("HandleProtocol").size(), c.lookups);
	// Without a video option the chosen adapter is described as it stands, with no change of mode.
	EXPECT_EQ(fw.calls_to("GraphicsOutput.SetMode").size(), 0u);
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// A usable adapter costs two lookups, its Graphics Output protocol and the console mark; an
// unusable one or a failed lookup costs one. So {blt-only, usable, usable on the console} takes 1
// + 2 + 2 = 5. Of three usable ones with the second on the console, the third is not looked at,
// which makes 4.
INSTANTIATE_TEST_SUITE_P(
	framebuffer, adapter_choice,
	testing::Values(
		adapter_case{"one_usable", {{bgr, false}}, 0, 2},
		adapter_case{"the_console_one_over_an_earlier_one", {{bgr, false}, {rgb, true}}, 1, 4},
		adapter_case{"the_first_when_none_drives_the_console", {{bgr, false}, {rgb, false}}, 0, 4},
		adapter_case{"the_first_console_one_ends_the_walk", {{bgr, false}, {bgr, true}, {bgr, true}}, 1, 4},
		adapter_case{"blt_only_never_even_on_the_console", {{blt_only, true}, {bgr, false}}, 1, 3},
		adapter_case{"a_console_one_after_a_blt_only_console_one",
			     {{blt_only, true}, {bgr, false}, {rgb, true}},
			     2,
			     5},
		adapter_case{"a_bit_mask_one", {{bit_mask, false}}, 0, 2},
		adapter_case{"none_when_all_are_blt_only_or_above", {{blt_only, false}, {4, true}, {7, false}}, -1, 3},
		adapter_case{"past_a_handle_whose_protocol_cannot_be_had",
			     {{bgr, true}, {rgb, false}},
			     1,
			     3,
			     true}),
	[](const testing::TestParamInfo<adapter_case> &info) { return std::string(info.param.name); });

TEST_F(framebuffer, handle_list_failures_end_the_step_untouched)
{
	fake::add_graphics_adapter(fw, {{{800, 600, bgr}}});
	for (const char *failing : {"AllocatePool", "LocateHandle"}) {
		// The probe comes before the failure is armed, since it calls LocateHandle itself and
		// would use the failure up.
		efi_uintn size = handle_list_size();
		fw.clear_calls();
		fw.fail(failing, efi_device_error);
		framebuffer_info record = {};
		EXPECT_EQ(configure_framebuffer(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), efi_device_error)
			<< failing;
		EXPECT_TRUE(all_zero(record)) << failing;
		EXPECT_EQ(fw.calls_to("HandleProtocol").size(), 0u) << failing;
		EXPECT_EQ(fw.leaks(), fake::nothing) << failing;
	}
	EXPECT_EQ(fw.console(), "");
}

// A handle list that grew after the size probe: LocateHandle's own answer.
TEST_F(framebuffer, an_adapter_added_after_the_probe_ends_the_step)
{
	// The size is taken with one adapter present and used with two, so the step's buffer has room
	// for one handle. The step passes the firmware's answer on and does not probe again.
	fake::add_graphics_adapter(fw, {{{800, 600, bgr}}});
	efi_uintn size = handle_list_size();
	fake::add_graphics_adapter(fw, {{{800, 600, bgr}}});
	framebuffer_info record = {};
	EXPECT_EQ(configure_framebuffer(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), efi_buffer_too_small);
	EXPECT_TRUE(all_zero(record));
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// --- The record from the mode in force.

struct record_case {
	const char *name;
	graphics_mode mode;
	uint64_t base;
	record_fields fields;
};

class record_filling : public framebuffer, public testing::WithParamInterface<record_case> {};

// Line length is pixels per line times depth divided by 8, rounded down: 832 pixels of 32 bits
// give 3328 bytes, 641 of 15 bits give 1201. The byte size is that times the height. The depth is
// the sum of the channel widths, unlike mode_bits_per_pixel(), which takes the span.
TEST_P(record_filling, byte_for_byte)
{
	const record_case &c = GetParam();
	fake::add_graphics_adapter(fw, {{c.mode}, 0, c.base});
	fw.mark();
	framebuffer_info record = {};
	ASSERT_EQ(configure(&record), efi_success);
	EXPECT_EQ(differences(&record, record_bytes(c.fields)), fake::nothing);
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// The channels: red, green, blue and spare, each as width then shift.
INSTANTIATE_TEST_SUITE_P(
	framebuffer, record_filling,
	testing::Values(
		record_case{"bit_mask_16",
			    {800, 600, bit_mask, masks_565, 800},
			    0x48000000,
			    {800, 600, 16, 0x48000000, 1600 * 600, 1600, {5, 11, 6, 5, 5, 0, 0, 0}, 1}},
		record_case{"blue_green_red",
			    {800, 600, bgr, {}, 832},
			    0x7d000000,
			    {800, 600, 32, 0x7d000000, 3328 * 600, 3328, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
		record_case{"red_green_blue",
			    {1024, 768, rgb, masks_565, 1024},
			    0x60000000,
			    {1024, 768, 32, 0x60000000, 4096 * 768, 4096, {8, 0, 8, 8, 8, 16, 8, 24}, 1}},
		record_case{"above_4_gib",
			    {640, 480, rgb, {}, 640},
			    0x123456000,
			    {640, 480, 32, 0x123456000, 2560 * 480, 2560, {8, 0, 8, 8, 8, 16, 8, 24}, 3}},
		record_case{"just_below_4_gib",
			    {640, 480, bgr, {}, 640},
			    0xff000000,
			    {640, 480, 32, 0xff000000, 2560 * 480, 2560, {8, 16, 8, 8, 8, 0, 8, 24}, 1}},
		// The channel widths add up to 24 though the masks span 32 bits.
		record_case{"bit_mask_with_bits_of_no_channel",
			    {1280, 720, bit_mask, {0xff000000, 0x0000ff00, 0x000000ff, 0}, 1280},
			    0x50000000,
			    {1280, 720, 24, 0x50000000, 3840 * 720, 3840, {8, 24, 8, 8, 8, 0, 0, 0}, 1}},
		record_case{"bit_mask_30_bit_colour",
			    {1920, 1080, bit_mask, {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000}, 1920},
			    0x50000000,
			    {1920, 1080, 32, 0x50000000, 7680 * 1080, 7680, {10, 20, 10, 10, 10, 0, 2, 30}, 1}},
		// 15 bits of 641 pixels: the line length rounds down.
		record_case{"bit_mask_555_rounds_the_line_down",
			    {640, 480, bit_mask, {0x7c00, 0x03e0, 0x001f, 0}, 641},
			    0x50000000,
			    {640, 480, 15, 0x50000000, 1201 * 480, 1201, {5, 10, 5, 5, 5, 0, 0, 0}, 1}},
		record_case{"bit_mask_without_masks",
			    {320, 200, bit_mask, {}, 320},
			    0x50000000,
			    {320, 200, 0, 0x50000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1}}),
	[](const testing::TestParamInfo<record_case> &info) { return std::string(info.param.name); });

// --- The mode choice for each request.

graphics_mode failing(graphics_mode m)
{
	// The mode is passed by value, so the shared constants keep working while the returned copy
	// fails its query.
	m.query_fails = true;
	return m;
}

graphics_mode unsettable(graphics_mode m)
{
	// This mode can be queried and chosen; the failure comes at SetMode, after the choice is made.
	m.set_fails = true;
	return m;
}

const graphics_mode rgb_640{640, 480, rgb};
const graphics_mode bgr_800{800, 600, bgr};
const graphics_mode rgb_800{800, 600, rgb};
const graphics_mode rgb_1024{1024, 768, rgb};
const graphics_mode bgr_1024{1024, 768, bgr};
const graphics_mode blt_1024{1024, 768, blt_only};
const graphics_mode mask_1024_16{1024, 768, bit_mask, masks_565};
const graphics_mode mask_1024_24{1024, 768, bit_mask, masks_888};
const graphics_mode mask_1024_32{1024, 768, bit_mask, masks_8888};
const graphics_mode blt_1280{1280, 1024, blt_only};

struct mode_case {
	const char *name;
	const char *option; // the text after "efifb:"; null for no option
	std::vector<graphics_mode> modes;
	// The mode in force when the step starts. It is known from the adapter's own mode data, so the
	// choice does not query it.
	uint32_t current;
	std::vector<uint64_t> queried; // QueryMode's mode numbers, in order
	std::vector<uint64_t> set;     // SetMode's
	// The same as `current` when no mode was set or SetMode failed.
	uint32_t in_force;
	std::string console;
};

class mode_choice : public framebuffer, public testing::WithParamInterface<mode_case> {};

// A request that cannot be met is reported on the console but does not fail the step: the record
// is still filled, from the mode that is in force afterwards. That is why success is demanded in
// each case.
TEST_P(mode_choice, sets)
{
	const mode_case &c = GetParam();
	efi_graphics_output_protocol *adapter = fake::add_graphics_adapter(fw, {c.modes, c.current});
	// Without an option the request stays empty, as the reset left it.
	if (c.option)
		parse_video_options(c.option);
	fw.mark();
	framebuffer_info record = {};
	ASSERT_EQ(configure(&record), efi_success);
	EXPECT_EQ(numbers_given("GraphicsOutput.QueryMode"), c.queried);
	EXPECT_EQ(numbers_given("GraphicsOutput.SetMode"), c.set);
	// Compared with the adapter itself and not just with the SetMode calls, so a failed SetMode is
	// seen to have changed nothing.
	EXPECT_EQ(adapter->mode->mode, c.in_force);
	EXPECT_EQ((uint32_t)record.screen_width, c.modes[c.in_force].width);
	EXPECT_EQ((uint32_t)record.screen_height, c.modes[c.in_force].height);
	EXPECT_EQ(fw.console(), c.console);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

const std::string invalid_mode = "EFI stub: ERROR: Requested mode is invalid\n";
const std::string no_mode_information = "EFI stub: ERROR: Couldn't get mode information\n";
const std::string invalid_format = "EFI stub: ERROR: Invalid PixelFormat\n";
const std::string no_such_mode = "EFI stub: ERROR: Couldn't find requested mode\n";
const std::string set_failed = "EFI stub: ERROR: Failed to set requested mode\n";

// A number is refused without a query if it is not below the mode count. A resolution tries the
// current mode first, then goes upward from 0, and stops at the first match. "auto" looks at the
// whole list: 1024x768 at 16 bits beats 800x600 at 32, more bits decide between equal areas, and a
// full tie stays with the current mode or else the lowest number.
INSTANTIATE_TEST_SUITE_P(
	framebuffer, mode_choice,
	testing::Values(
		mode_case{"no_option_describes_the_current_mode", nullptr, {rgb_640, bgr_800}, 1, {}, {}, 1, ""},
		// By number.
		mode_case{"mode_number", "mode=0", {rgb_640, bgr_800}, 1, {0}, {0}, 0, ""},
		mode_case{"mode_number_of_the_current_mode", "mode=1", {rgb_640, bgr_800}, 1, {}, {}, 1, ""},
		mode_case{"mode_number_at_max_mode", "mode=2", {rgb_640, bgr_800}, 1, {}, {}, 1, invalid_mode},
		mode_case{"mode_number_far_beyond", "mode=0xffffffff", {rgb_640}, 0, {}, {}, 0, invalid_mode},
		mode_case{"mode_that_cannot_be_queried",
			  "mode=0",
			  {failing(rgb_640), bgr_800},
			  1,
			  {0},
			  {},
			  1,
			  no_mode_information},
		mode_case{"mode_that_is_blt_only", "mode=0", {blt_1024, bgr_800}, 1, {0}, {}, 1, invalid_format},
		mode_case{"mode_of_a_format_above_blt_only",
			  "mode=0",
			  {{1024, 768, 5}, bgr_800},
			  1,
			  {0},
			  {},
			  1,
			  invalid_format},
		mode_case{"mode_that_cannot_be_set",
			  "mode=0",
			  {unsettable(rgb_640), bgr_800},
			  1,
			  {0},
			  {0},
			  1,
			  set_failed},
		// By resolution.
		mode_case{"resolution_of_the_current_mode_even_with_an_earlier_match",
			  "800x600",
			  {rgb_800, bgr_800},
			  1,
			  {},
			  {},
			  1,
			  ""},
		mode_case{"resolution_past_unqueryable_and_unusable_modes",
			  "1024x768",
			  {rgb_640, failing(rgb_1024), blt_1024, bgr_1024},
			  0,
			  {1, 2, 3},
			  {3},
			  3,
			  ""},
		mode_case{"resolution_first_match_upward_passing_the_current",
			  "1024x768",
			  {rgb_1024, bgr_800, bgr_1024},
			  1,
			  {0},
			  {0},
			  0,
			  ""},
		mode_case{"resolution_with_bgr", "1024x768-bgr", {rgb_640, rgb_1024, bgr_1024}, 0, {1, 2}, {2}, 2, ""},
		mode_case{"resolution_with_rgb_is_no_bit_mask",
			  "1024x768-rgb",
			  {rgb_640, mask_1024_32, rgb_1024},
			  0,
			  {1, 2},
			  {2},
			  2,
			  ""},
		mode_case{"depth_32_passes_bit_masks_of_other_spans",
			  "1024x768-32",
			  {rgb_640, mask_1024_24, mask_1024_16, bgr_1024},
			  0,
			  {1, 2, 3},
			  {3},
			  3,
			  ""},
		mode_case{"depth_32_takes_a_bit_mask_spanning_32",
			  "1024x768-32",
			  {rgb_640, mask_1024_24, mask_1024_32},
			  0,
			  {1, 2},
			  {2},
			  2,
			  ""},
		mode_case{"depth_24", "1024x768-24", {rgb_640, bgr_1024, mask_1024_24}, 0, {1, 2}, {2}, 2, ""},
		mode_case{"depth_16", "1024x768-16", {rgb_640, mask_1024_24, mask_1024_16}, 0, {1, 2}, {2}, 2, ""},
		mode_case{"depth_0_is_any", "1024x768-0", {rgb_640, mask_1024_16}, 0, {1}, {1}, 1, ""},
		mode_case{"depth_of_the_current_mode_not_matching",
			  "640x480-16",
			  {rgb_640, bgr_800},
			  0,
			  {1},
			  {},
			  0,
			  no_such_mode},
		mode_case{"resolution_without_a_match", "1280x1024", {rgb_640, blt_1280}, 0, {1}, {}, 0, no_such_mode},
		mode_case{"resolution_that_cannot_be_set",
			  "1024x768",
			  {rgb_640, unsettable(rgb_1024)},
			  0,
			  {1},
			  {1},
			  0,
			  set_failed},
		// Automatically.
		mode_case{"auto_largest_area_over_more_bits", "auto", {bgr_800, mask_1024_16}, 0, {1}, {1}, 1, ""},
		mode_case{"auto_more_bits_between_equal_areas",
			  "auto",
			  {mask_1024_16, mask_1024_24, rgb_640},
			  2,
			  {0, 1},
			  {1},
			  1,
			  ""},
		mode_case{"auto_a_full_tie_keeps_the_current_mode",
			  "auto",
			  {rgb_1024, bgr_1024},
			  1,
			  {0},
			  {},
			  1,
			  ""},
		mode_case{"auto_a_full_tie_above_the_current_takes_the_lowest",
			  "auto",
			  {rgb_640, rgb_1024, bgr_1024},
			  0,
			  {1, 2},
			  {1},
			  1,
			  ""},
		mode_case{"auto_passes_unqueryable_and_unusable_modes",
			  "auto",
			  {rgb_640, failing(rgb_1024), blt_1280},
			  0,
			  {1, 2},
			  {},
			  0,
			  ""},
		mode_case{"auto_that_cannot_be_set",
			  "auto",
			  {rgb_640, unsettable(rgb_1024)},
			  0,
			  {1},
			  {1},
			  0,
			  set_failed}),
	[](const testing::TestParamInfo<mode_case> &info) { return std::string(info.param.name); });

// --- The mode list.

const std::vector<graphics_mode> listed_modes = {
	rgb_640, bgr_800, mask_1024_16, blt_1280, failing(rgb_1024), {1920, 1080, 7}, {320, 200, bit_mask},
};

// Mode 4 has no line because its query fails, yet it counts in the range 0-6. An unknown pixel
// format prints as "xxx", and a bit mask without masks has no depth to print but is not marked
// unusable.
const std::string mode_list = "Available graphics modes are 0-6\n"
			      "  * = current mode\n"
			      "  - = unusable mode\n"
			      "Mode   0   : Resolution 640x480-rgb\n"
			      "Mode   1 * : Resolution 800x600-bgr\n"
			      "Mode   2   : Resolution 1024x768-16\n"
			      "Mode   3  -: Resolution 1280x1024-blt\n"
			      "Mode   5  -: Resolution 1920x1080-xxx\n"
			      "Mode   6   : Resolution 320x200-\n"
			      "\n"
			      "Press any key to continue (or wait 10 seconds)\n";

const std::string unable_to_read_key = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";

struct list_wait_case {
	// Printed with each check, since the six cases share one test and its firmware.
	const char *what;
	bool key;		 // a key stroke is waiting
	// Failed once. The calls come in the order of the table: the timer's event is created and set,
	// the wait follows, and then the key is read.
	const char *failing;	 // a call of the key wait that fails, or null
	std::string after_list;	 // the console after the list
	uint64_t stalled;	 // microseconds
};

// Listing changes no mode; the wait goes on at a key, which it reads, or
// after the timer; when the key cannot be read it says so and stalls.
TEST_F(framebuffer, mode_list_then_the_key_wait)
{
	// Mode 1 is current, and the checks at the end expect it to be so still.
	efi_graphics_output_protocol *adapter = fake::add_graphics_adapter(fw, {listed_modes, 1});
	parse_video_options("list");
	const list_wait_case cases[] = {
		{"a key", true, nullptr, "", 0},
		{"no key", false, nullptr, "", 0},
		{"CreateEvent fails", true, "CreateEvent", unable_to_read_key, 10000000},
		{"SetTimer fails", true, "SetTimer", unable_to_read_key, 10000000},
		{"WaitForEvent fails", true, "WaitForEvent", unable_to_read_key, 10000000},
		{"ReadKeyStroke fails", true, "ConIn.ReadKeyStroke", unable_to_read_key, 10000000},
	};
	for (const list_wait_case &c : cases) {
		efi_input_key left;
		// A case whose wait fails before the read leaves its key in the queue, where the next case
		// would find it. These reads are recorded too, so they must come before clear_calls() or
		// the count at the end would be off.
		while (fw.system_table()->con_in->read_key_stroke(fw.system_table()->con_in, &left) == efi_success) {
		}
		// The fake adds up the stalls over the whole test, so each case compares the difference.
		uint64_t stalled_before = fw.stalled_microseconds();
		fw.clear_console();
		fw.clear_calls();
		fw.mark();
		if (c.key)
			fw.queue_key(u'k');
		if (c.failing)
			fw.fail(c.failing, efi_device_error);
		framebuffer_info record = {};
		ASSERT_EQ(configure(&record), efi_success) << c.what;
		EXPECT_EQ(fw.console(), mode_list + c.after_list) << c.what;
		// "no key" expects 0 as well: there the wait ends by the timer event and not by a stall.
		// The stall of 10 seconds stands in when the wait or the read fails.
		EXPECT_EQ(fw.stalled_microseconds() - stalled_before, c.stalled) << c.what;
		// Unlike the mode choice, the list queries the current mode too, so all seven numbers
		// appear.
		EXPECT_EQ(numbers_given("GraphicsOutput.QueryMode"), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6}))
			<< c.what;
		EXPECT_EQ(fw.calls_to("GraphicsOutput.SetMode").size(), 0u) << c.what;
		EXPECT_EQ(adapter->mode->mode, 1u) << c.what;
		EXPECT_EQ((uint32_t)record.screen_width, 800u) << c.what;
		EXPECT_EQ(fw.leaks(), fake::nothing) << c.what;
		// A read is expected when a key woke the wait, including the case where the read itself
		// fails. If the timer ended the wait or an earlier call failed, there must be none.
		bool read = c.key && (!c.failing || std::string(c.failing) == "ConIn.ReadKeyStroke");
		EXPECT_EQ(fw.calls_to("ConIn.ReadKeyStroke").size(), read ? 1u : 0u) << c.what;
	}
}

// Runs the same step on a firmware whose system table offers no console input, which has to be
// decided when the fixture is built.
class framebuffer_without_console_input : public framebuffer {
protected:
	framebuffer_without_console_input() : framebuffer(false) {}
};

// Without an input there is nothing to wait on, so no event is created; the message and the stall
// come at once behind the list. The step still succeeds and describes the current mode, 800 pixels
// wide.
TEST_F(framebuffer_without_console_input, mode_list_says_it_cannot_read_a_key_and_stalls)
{
	fake::add_graphics_adapter(fw, {listed_modes, 1});
	parse_video_options("list");
	fw.mark();
	framebuffer_info record = {};
	ASSERT_EQ(configure(&record), efi_success);
	EXPECT_EQ(fw.console(), mode_list + unable_to_read_key);
	// Nothing stalled before in this test, so the total is the one wait of 10 seconds in
	// microseconds.
	EXPECT_EQ(fw.stalled_microseconds(), 10000000u);
	EXPECT_EQ(fw.calls_to("CreateEvent").size(), 0u);
	EXPECT_EQ((uint32_t)record.screen_width, 800u);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

} // namespace
