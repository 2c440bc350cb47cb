// The levelled printer and the console writer against the fake firmware's
// console output, which keeps the UTF-16 text of every OutputString call.
#include <string>
#include <vector>

#include "efi/console.h"
#include "efi/printer.h"
#include "fake_firmware.h"

namespace {

using writes = std::vector<std::u16string>;

using printer = fake::firmware_test;

// Widens each char to one UTF-16 unit, which is right for ASCII only. It does not turn "\n" into
// "\r\n", so callers spell out the carriage return.
std::u16string units(const std::string &ascii)
{
	return std::u16string(ascii.begin(), ascii.end());
}

// Lengths are in UTF-16 units, not bytes, and count the added carriage returns.
std::vector<size_t> sizes(const writes &w)
{
	std::vector<size_t> result;
	for (const auto &chunk : w)
		result.push_back(chunk.size());
	return result;
}

// The result counts the formatted text alone: 30 characters and the newline make 31. The level
// marker, the prefix and the added carriage return are left out.
TEST_F(printer, levelled_message_writes_prefix_then_text)
{
	EXPECT_EQ(stub_log(LOG_ERROR "ERROR: Failed to parse options\n"), 31);
	EXPECT_EQ(fw.console_writes(), (writes{u"EFI stub: ", u"ERROR: Failed to parse options\r\n"}));
}

struct threshold_case {
	int32_t threshold;
	const char *format;
	writes expected;
	int32_t result;
};

TEST_F(printer, levels_against_thresholds)
{
	// A level is shown if it is below the threshold: level 7 is hidden at 7 and shown at 8, and
	// level 0 is hidden at 0. Text without a level is shown at every threshold here and gets no
	// prefix; "\001c" behaves the same, with the marker removed. After "\001", 8 and 9 are not
	// levels, so those bytes are printed and counted. A hidden message returns 0.
	const threshold_case cases[] = {
		{7, LOG_DEBUG "DEBUG: x\n", {}, 0},
		{10, LOG_DEBUG "DEBUG: x\n", {u"EFI stub: ", u"DEBUG: x\r\n"}, 9},
		{7, LOG_INFO "mode %u\n", {u"EFI stub: ", u"mode 3\r\n"}, 7},
		{4, LOG_INFO "mode %u\n", {}, 0},
		{4, LOG_WARNING "WARNING: w", {}, 0},
		{7, LOG_WARNING "WARNING: w", {u"EFI stub: ", u"WARNING: w"}, 10},
		{4, LOG_ERROR "ERROR: e", {u"EFI stub: ", u"ERROR: e"}, 8},
		{4, "Available graphics modes are 0-%u\n", {u"Available graphics modes are 0-3\r\n"}, 33},
		{7, "Available graphics modes are 0-%u\n", {u"Available graphics modes are 0-3\r\n"}, 33},
		{10, "Available graphics modes are 0-%u\n", {u"Available graphics modes are 0-3\r\n"}, 33},
		{4, "\001cabc", {u"abc"}, 3},
		{7, "\001cabc", {u"abc"}, 3},
		{10, "\001cabc", {u"abc"}, 3},
		{7, "\001" "8x", {u"\001" "8x"}, 3},
		{7, "\001", {u"\001"}, 1},
		{7, "\001" "9%u", {u"\001" "93"}, 3},
		{1, "\001" "0zero", {u"EFI stub: ", u"zero"}, 4},
		{0, "\001" "0zero", {}, 0},
		{0, "plain", {u"plain"}, 5},
		{8, "\001" "7seven", {u"EFI stub: ", u"seven"}, 5},
	};
	for (const threshold_case &c : cases) {
		fw.clear_console();
		log_threshold = c.threshold;
		// Each format gets the 3; those without a conversion ignore the extra argument.
		EXPECT_EQ(stub_log(c.format, 3u), c.result) << c.threshold << " " << c.format;
		EXPECT_EQ(fw.console_writes(), c.expected) << c.threshold << " " << c.format;
	}
}

// The longest message that fits. Plain text fills chunks of 126 units, so 255 splits into 126 +
// 126 + 3.
TEST_F(printer, message_of_255_bytes_is_shown_whole)
{
	EXPECT_EQ(stub_log("%s", std::string(255, 'x').c_str()), 255);
	EXPECT_EQ(sizes(fw.console_writes()), (std::vector<size_t>{126, 126, 3}));
	EXPECT_EQ(fw.console_writes()[2], u"xxx");
}

// One byte more returns -1, yet the first 255 characters still appear between the 10-unit prefix
// and the 21-unit note.
TEST_F(printer, message_of_256_bytes_is_cut_and_noted)
{
	EXPECT_EQ(stub_log(LOG_INFO "%s", std::string(256, 'x').c_str()), -1);
	EXPECT_EQ(sizes(fw.console_writes()), (std::vector<size_t>{10, 126, 126, 3, 21}));
	EXPECT_EQ(fw.console_writes().front(), u"EFI stub: ");
	EXPECT_EQ(fw.console_writes().back(), u"[Message truncated]\r\n");
}

// The logger still returns the message length, 12, so its result does not tell whether anything
// was displayed; console_out_utf16 does report the missing console.
TEST_F(printer, missing_console_drops_messages)
{
	fw.system_table()->con_out = nullptr;
	EXPECT_EQ(stub_log(LOG_ERROR "ERROR: lost\n"), 12);
	console_out_utf8("lost too");
	EXPECT_EQ(console_out_utf16(u"lost"), efi_unsupported);
	EXPECT_TRUE(fw.console_writes().empty());
}

// Each chunk is attempted even though the one before it failed. Only console_out_utf16 hands the
// status back to its caller.
TEST_F(printer, failed_output_does_not_stop_the_text)
{
	fw.fail("ConOut.OutputString", efi_device_error, 1, fake::always);
	console_out_utf8(std::string(300, 'a').c_str());
	EXPECT_EQ(sizes(fw.console_writes()), (std::vector<size_t>{126, 126, 48}));
	EXPECT_EQ(console_out_utf16(u"z"), efi_device_error);
}

struct chunk_case {
	std::string text;
	writes expected;
};

TEST_F(printer, chunks_of_at_most_127_units)
{
	const std::string a125(125, 'a');
	// One character may need two units, as "\r\n" or a surrogate pair, and the two must not be
	// split between calls. A chunk is therefore closed once fewer than two units are free: 125
	// letters plus a pair make 127, while 126 letters already push the next one into a new chunk.
	// Empty text makes no call.
	const chunk_case cases[] = {
		{"", {}},
		{std::string(300, 'a'), {units(std::string(126, 'a')), units(std::string(126, 'a')), units(std::string(48, 'a'))}},
		{a125 + "\n" + std::string(10, 'b'), {units(a125 + "\r\n"), units(std::string(10, 'b'))}},
		{a125 + "\xf0\x9f\x98\x80", {units(a125) + u"\xd83d\xde00"}},
		{a125 + "\xf0\x9f\x98\x80" + "c", {units(a125) + u"\xd83d\xde00", u"c"}},
		{std::string(126, 'a'), {units(std::string(126, 'a'))}},
		{std::string(126, 'a') + "b", {units(std::string(126, 'a')), u"b"}},
		{std::string(124, 'a') + "\n", {units(std::string(124, 'a') + "\r\n")}},
		{std::string(124, 'a') + "\nb", {units(std::string(124, 'a') + "\r\n"), u"b"}},
		{"\n\n", {u"\r\n\r\n"}},
	};
	for (const chunk_case &c : cases) {
		fw.clear_console();
		console_out_utf8(c.text.c_str());
		EXPECT_EQ(fw.console_writes(), c.expected) << c.text.size() << " bytes";
	}
}

struct decode_case {
	const char *bytes;
	std::u16string expected;
};

TEST_F(printer, utf8_decoding_with_latin1_fallback)
{
	// A byte that does not begin a valid sequence becomes the unit of the same value, and decoding
	// resumes at the very next byte, so "\xc3\xc3\xa9" still yields the valid second character.
	// Overlong forms, encoded surrogates, values above U+10FFFF and sequences cut off by the end
	// all fall back this way. For a valid pair, U+1F600 less 0x10000 is 0xf600, which gives 0xd800
	// + 0x3d and 0xdc00 + 0x200.
	const decode_case cases[] = {
		{"\xc3\xa9", u"\u00e9"},
		{"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
		{"\xc3\x28", u"\u00c3("},
		{"\xc3\xc3\xa9", u"\u00c3\u00e9"},
		{"\xe2\x28\xa1", u"\u00e2(\u00a1"},
		{"\xc0\xaf", u"\u00c0\u00af"},
		{"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
		{"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
		{"\xc3", u"\u00c3"},
		{"a\xc3", u"a\u00c3"},
		{"\xe2\x82\xac", u"\u20ac"},
		{"\xe2\x82", u"\u00e2\u0082"},
		{"\xe0\x80\x80", u"\u00e0\u0080\u0080"},
		{"\xf0\x8f\xbf\xbf", u"\u00f0\u008f\u00bf\u00bf"},
		{"\xdf\xbf", u"\u07ff"},
		{"\xe0\xa0\x80", u"\u0800"},
		{"\xef\xbf\xbf", u"\uffff"},
		{"\xf0\x90\x80\x80", u"\xd800\xdc00"},
		{"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
		{"\x80\xbf", u"\u0080\u00bf"},
		{"\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
		{"\xff\xfe", u"\u00ff\u00fe"},
		{"\x7f\x01", u"\u007f\u0001"},
		{"\xc3\n", u"\u00c3\r\n"},
	};
	for (const decode_case &c : cases) {
		fw.clear_console();
		console_out_utf8(c.bytes);
		// Comparing with a one-element list also requires the text to arrive in a single call.
		EXPECT_EQ(fw.console_writes(), writes{c.expected}) << std::string(c.bytes).size() << " bytes";
	}
}

} // namespace
