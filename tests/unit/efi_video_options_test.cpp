// The graphics requests of "video=efifb:...": which text gives which
// request, and what an item leaves of the request before it.
#include <string>

#include "efi/options.h"
#include "efi/video_options.h"
#include "fake_firmware.h"
#include "video_requests.h"

namespace {

fake::stub_reset reset_request([] { video_request = {}; });

// What an earlier item left: every field distinct, so that a field an item
// writes shows.
constexpr video_request_record earlier = {request_resolution, 640, 480, 1, 24};

constexpr video_request_record with_kind(uint32_t kind)
{
	return {kind, earlier.mode_or_width, earlier.height, earlier.pixel_format, earlier.depth};
}

constexpr video_request_record mode(uint32_t number, uint32_t height = earlier.height, int32_t format = 1,
				    uint8_t depth = 24)
{
	return {request_mode, number, height, format, depth};
}

constexpr video_request_record resolution(uint32_t width, uint32_t height, int32_t format = -1, uint8_t depth = 0)
{
	return {request_resolution, width, height, format, depth};
}

struct option_case {
	const char *text;
	video_request_record request;
};

TEST(video_options, each_text_gives_its_request)
{
	const option_case cases[] = {
		{"", earlier},
		{"auto", with_kind(request_auto)},
		{"list", with_kind(request_list)},
		{"auto,list", with_kind(request_list)},
		{"list,junk", with_kind(request_list)},
		{"1024x768,auto", {request_auto, 1024, 768, -1, 0}},
		{"1024x768,mode=3", mode(3, 768, -1, 0)},
		{"1024x768-rgb,mode=2,auto", {request_auto, 2, 768, 0, 0}},
		{"1024x768-32,800x600", resolution(800, 600)},
		// "mode=": hexadecimal after "0x" and a digit, octal after a 0,
		// nothing at all is mode 0; the number must end the item.
		{"mode=7", mode(7)},
		{"mode=0x10", mode(16)},
		{"mode=0X1f", mode(31)},
		{"mode=010", mode(8)},
		{"mode=", mode(0)},
		{"mode=4294967299", mode(3)},
		{"mode=08", earlier},
		{"mode=3x", earlier},
		{"mode=0xg", earlier},
		{"mode=-1", earlier},
		{"mode= 1", earlier},
		{"Mode=1", earlier},
		// Resolutions, decimal only, with an optional format or depth.
		{"1024x768", resolution(1024, 768)},
		{"1024x768-rgb", resolution(1024, 768, 0)},
		{"1024x768-bgr", resolution(1024, 768, 1)},
		{"1024x768-32", resolution(1024, 768, -1, 32)},
		{"1024x768-0", resolution(1024, 768)},
		{"1024x768-264", resolution(1024, 768, -1, 8)},
		{"4294968320x4294967297", resolution(1024, 1)},
		{"0x10", resolution(0, 10)},
		{"800X600", earlier},
		{"1024x768-", earlier},
		{"1024x768-rgbx", earlier},
		{"1024x768-32x", earlier},
		{"1024x768-RGB", earlier},
		{"1024x768x32", earlier},
		{"x768", earlier},
		{"1024x", earlier},
		{"1024x+768", earlier},
		{"-1024x768", earlier},
		{"1024x768-+32", earlier},
		{"1024 x768", earlier},
		// The words alone, and the list around the items.
		{"autox", earlier},
		{"Auto", earlier},
		{"lists", earlier},
		{"auto=1", earlier},
		{",auto", with_kind(request_auto)},
		{"auto,", with_kind(request_auto)},
		{",,list,,", with_kind(request_list)},
		{"1024x768-rgbx,mode=08,list", with_kind(request_list)},
	};
	for (const option_case &c : cases) {
		video_request = earlier;
		parse_video_options(c.text);
		EXPECT_EQ(video_request, c.request) << "text \"" << c.text << "\"";
	}
}

class video_boot_options : public fake::firmware_test {};

struct command_line_case {
	const char *line;
	video_request_record request;
};

// Every "video" option whose value begins "efifb:" hands on the rest, in
// command-line order, so a later option wins.
TEST_F(video_boot_options, later_options_win)
{
	const command_line_case cases[] = {
		{"video=efifb:1024x768 video=efifb:auto", {request_auto, 1024, 768, -1, 0}},
		{"video=efifb:auto quiet video=efifb:mode=2", {request_mode, 2, 0, 0, 0}},
		{"video=efifb:list -- video=efifb:auto", {request_list, 0, 0, 0, 0}},
		{"video=efifb:", {}},
		{"video=efifb", {}},
		{"video=vesafb:auto", {}},
		{"video efifb:auto", {}},
		{"Video=efifb:auto", {}},
	};
	for (const command_line_case &c : cases) {
		video_request = {};
		ASSERT_EQ(parse_boot_options(c.line), efi_success);
		EXPECT_EQ(video_request, c.request) << "line \"" << c.line << "\"";
	}
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

struct prefix_case {
	const char *text;
	const char *prefix;
	bool has;
};

TEST(video_options, has_prefix_compares_the_whole_prefix)
{
	const prefix_case cases[] = {
		{"mode=3", "mode=", true}, {"mode=", "mode=", true}, {"mode", "mode=", false},
		{"", "mode=", false},	   {"abc", "", true},	    {"", "", true},
		{"mode=3", "Mode=", false}, {"modes", "mode=", false},
	};
	for (const prefix_case &c : cases)
		EXPECT_EQ(has_prefix(c.text, c.prefix), c.has) << "\"" << c.text << "\", \"" << c.prefix << "\"";
}

} // namespace
