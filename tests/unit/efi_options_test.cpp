// The command line made from the load options, measured through the fake
// firmware's TPM, and the boot options read from it with the graphics
// requests they hand on.
#include <string>
#include <vector>

#include "efi/options.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/video_options.h"
#include "boot_option_flags.h"
#include "fake_firmware.h"
#include "fake_firmware_tcg2.h"
#include "tagged_events.h"
#include "test_bytes.h"
#include "video_requests.h"

namespace {

using test_bytes::concat;
using test_bytes::utf16_bytes;

// The option flags and the video request are globals that parsing changes. Tests that compare
// against flags{} rely on this reset to start from the initial values.
fake::stub_reset reset_options([] {
	reset_boot_option_flags();
	video_request = {};
});

std::u16string repeat(size_t n, char16_t unit)
{
	return std::u16string(n, unit);
}

std::string repeat8(size_t n, char byte)
{
	return std::string(n, byte);
}

// The number is the byte offset of the cut. It can be larger than the length of the resulting
// line, when a high surrogate just before the cut was counted but not written.
std::string truncated(int kept)
{
	return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(kept) + " bytes\n";
}

class options : public fake::firmware_test {
protected:
	// A TPM, as on a measured boot.
	void SetUp() override
	{
		// The base class prepares fw first; the TPM is then offered through it.
		fake::firmware_test::SetUp();
		fake::offer_tcg2(fw, {});
	}

	// What the conversion measured after `before` earlier measurements,
	// with the calls counted from the last clear: for empty options nothing,
	// not even a TPM lookup; else every raw byte where the firmware holds
	// them, once, as the load options' event.
	void expect_measured(size_t before, const fake::bytes &raw)
	{
		// The list holds all measurements so far, so callers pass the count from before the
		// conversion and only the new entry is examined.
		std::vector<fake::tcg2_measurement> measured = fake::tcg2_measurements(fw);
		if (raw.empty()) {
			EXPECT_EQ(measured.size(), before);
			EXPECT_EQ(fw.calls_to("LocateProtocol").size(), 0u) << "no measurement is tried";
			return;
		}
		ASSERT_EQ(measured.size(), before + 1);
		EXPECT_EQ(fw.calls_to("Tcg2.HashLogExtendEvent").size(), 1u);
		// The address must be that of the firmware's own buffer: what is measured is the raw
		// option data, not the converted line, so even text that is cut off or dropped is covered.
		EXPECT_EQ(measured.back().data_address, (uint64_t)(uintptr_t)fw.loaded_image()->load_options);
		EXPECT_EQ(measured.back().data, raw);
		EXPECT_EQ(measured.back().event, tcg2::load_options_event);
	}

	// Converts the load options, checks the buffer the stub took and frees
	// it as its caller does.
	std::string convert(uint32_t &size)
	{
		// A value that matches no expected size, so a conversion that failed to write it would be
		// noticed.
		size = 0x77;
		char *line = convert_load_options(fw.loaded_image(), &size);
		if (!line) {
			// A function that returns a value cannot use the ASSERT macros, so the failure is
			// recorded and an empty string returned.
			ADD_FAILURE() << "no command line";
			return {};
		}
		bool found = false;
		for (const fake::pool_block &b : fw.pool_blocks())
			if (b.address == (uint64_t)(uintptr_t)line) {
				found = true;
				EXPECT_EQ(b.type, efi_loader_data);
				// The size reported has to be that of the allocation, NUL included, and not just
				// the length of the text.
				EXPECT_EQ(b.size, size);
			}
		EXPECT_TRUE(found) << "the line is no pool block";
		// The search for the NUL is bounded by the buffer, so an unterminated line is reported
		// instead of read past its end.
		size_t length = strnlen(line, size);
		EXPECT_LT(length, size) << "no NUL in the buffer";
		std::string text(line, length);
		system_table->boot_services->free_pool(line);
		EXPECT_EQ(fw.leaks(), fake::nothing);
		return text;
	}
};

struct conversion_case {
	const char *what;
	fake::bytes raw;
	std::string line;
	std::string console;
	uint32_t size = 0; // of the buffer, when it is not that of the line and its NUL
};

TEST_F(options, load_options_become_the_command_line)
{
	// Built by count, because a literal made only of a NUL would add nothing when joined to a
	// string.
	const std::u16string nul(1, u'\0');
	// A line has at most 1023 bytes plus its NUL. A longer one is cut at the last blank outside
	// quotes, or emptied if there is none: "a b " and 1020 letters keep "a b". The input ends at a
	// NUL or line feed, and an odd last byte is ignored. A lone surrogate becomes the three bytes
	// of U+FFFD. Before a line feed those bytes are counted but not written, so "a" gets a buffer
	// of 1 + 3 + 1 = 5.
	const conversion_case cases[] = {
		{"no options", {}, "", ""},
		{"one byte", {0x61}, "", ""},
		{"odd size", concat({utf16_bytes(u"ab"), {0x63}}), "ab", ""},
		{"odd size after a NUL unit", concat({utf16_bytes(u"ab" + nul), {0x63}}), "ab", ""},
		{"line feed ends", utf16_bytes(u"a b\nc"), "a b", ""},
		{"NUL unit ends", utf16_bytes(u"a b" + nul + u"c"), "a b", ""},
		{"carriage return stays", utf16_bytes(u"a\r"), "a\r", ""},
		{"two and three bytes", utf16_bytes(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac", ""},
		{"U+00A0", utf16_bytes(u"a\u00a0b"), "a\xc2\xa0" "b", ""},
		{"surrogate pair", utf16_bytes(u"\xd83d\xde00"), "\xf0\x9f\x98\x80", ""},
		{"lone low surrogate", utf16_bytes(u"\xdc00z"), "\xef\xbf\xbdz", ""},
		{"high surrogate before a letter", utf16_bytes(u"\xd800z"), "\xef\xbf\xbdz", ""},
		{"high surrogate before a pair", utf16_bytes(u"\xd800\xd83d\xde00"), "\xef\xbf\xbd\xf0\x9f\x98\x80", ""},
		{"high surrogate as the last unit", utf16_bytes(u"a\xd800"), "a", ""},
		{"high surrogate before a line feed", utf16_bytes(u"a\xd800\n"), "a", "", 5},
		{"high surrogate before a NUL unit", utf16_bytes(u"a\xd800" + nul), "a", "", 5},
		{"high surrogate before the cut", utf16_bytes(u"a \xd800" + repeat(1020, u'b')), "a", truncated(1)},
		{"high surrogate just before the cut", utf16_bytes(u"a\xd800 " + repeat(1019, u'b')), "a", truncated(4),
		 5},
		{"quotes stay", utf16_bytes(u"a=\"b c\""), "a=\"b c\"", ""},
		{"exactly 1023 bytes", utf16_bytes(repeat(1023, u'a')), repeat8(1023, 'a'), ""},
		{"1023 bytes ending in two", utf16_bytes(repeat(1021, u'a') + u"\u00e9"), repeat8(1021, 'a') + "\xc3\xa9",
		 ""},
		{"1023 bytes then a NUL unit", utf16_bytes(repeat(1023, u'a') + nul + u"b c"), repeat8(1023, 'a'), ""},
		{"line feed long before the limit", utf16_bytes(repeat(10, u'a') + u"\n" + repeat(2000, u'b')),
		 repeat8(10, 'a'), ""},
		{"1024 bytes with a blank", utf16_bytes(repeat(500, u'a') + u" " + repeat(523, u'b')), repeat8(500, 'a'),
		 truncated(500)},
		{"1024 bytes without a blank", utf16_bytes(repeat(1024, u'a')), "", truncated(0)},
		{"much longer without a blank", utf16_bytes(repeat(5000, u'a')), "", truncated(0)},
		{"blank as byte 1023", utf16_bytes(repeat(1023, u'a') + u" b"), repeat8(1023, 'a'), truncated(1023)},
		{"the last blank decides", utf16_bytes(u"a b " + repeat(1020, u'c')), "a b", truncated(3)},
		{"tab as the blank", utf16_bytes(repeat(500, u'a') + u"\t" + repeat(523, u'b')), repeat8(500, 'a'),
		 truncated(500)},
		{"blank inside quotes", utf16_bytes(u"x \"a b\"" + repeat(1017, u'c')), "x", truncated(1)},
		{"blank after an unclosed quote", utf16_bytes(u"x \"a b" + repeat(1019, u'c')), "x", truncated(1)},
		{"blank after closed quotes", utf16_bytes(u"\"a\" b" + repeat(1020, u'c')), "\"a\"", truncated(3)},
		{"U+00A0 is no cut point", utf16_bytes(repeat(500, u'a') + u"\u00a0" + repeat(522, u'b')), "",
		 truncated(0)},
		{"two bytes across the limit", utf16_bytes(u"a " + repeat(1020, u'b') + u"\u00e9"), "a", truncated(1)},
		{"pair across the limit", utf16_bytes(u"a " + repeat(1019, u'b') + u"\xd83d\xde00"), "a", truncated(1)},
	};
	for (const conversion_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Measurements add up over the rounds, while the call log and the console are cleared for
		// each one.
		size_t measured = fake::tcg2_measurements(fw).size();
		fw.clear_console();
		fw.clear_calls();
		fw.mark();
		fw.set_load_options_bytes(c.raw);
		uint32_t size;
		std::string buffer = convert(size);
		// A size of 0 in the case stands for the usual one, the line and its NUL.
		EXPECT_EQ(size, c.size ? c.size : c.line.size() + 1);
		EXPECT_EQ(buffer, c.line);
		EXPECT_EQ(fw.console(), c.console);
		// The raw bytes decide, not the line: a single byte gives an empty line and is measured
		// all the same.
		expect_measured(measured, c.raw);
	}
}

TEST_F(options, null_load_options_give_an_empty_line_unmeasured)
{
	// A null pointer counts as no options even though the size says 8 bytes. The caller still gets
	// a real one-byte buffer to free.
	fw.set_load_options_raw(nullptr, 8);
	uint32_t size;
	EXPECT_EQ(convert(size), "");
	EXPECT_EQ(size, 1u);
	expect_measured(0, {});
}

// The line does not depend on the measurement: without a TPM, or when the
// TPM refuses the event, the conversion goes on.
TEST_F(options, failed_measurement_still_gives_the_line)
{
	struct measurement_case {
		const char *what;
		const char *failing;
		efi_status status;
		std::string console;
	};
	const measurement_case cases[] = {
		{"no TPM", "LocateProtocol", efi_not_found, ""},
		{"TPM refuses the event", "Tcg2.HashLogExtendEvent", efi_device_error,
		 "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\n"},
	};
	// Set once for both cases, as the conversion leaves the firmware's options as they are.
	fw.set_load_options_bytes(utf16_bytes(u"root=/dev/vda quiet"));
	for (const measurement_case &c : cases) {
		SCOPED_TRACE(c.what);
		fw.clear_console();
		// The failure of the first case has to be used up by its own conversion, because the
		// second case must find the TPM again to be refused by it.
		fw.fail(c.failing, c.status);
		uint32_t size;
		EXPECT_EQ(convert(size), "root=/dev/vda quiet");
		// 19 characters and the NUL.
		EXPECT_EQ(size, 20u);
		EXPECT_EQ(fw.console(), c.console);
	}
	EXPECT_TRUE(fake::tcg2_measurements(fw).empty());
}

TEST_F(options, too_long_message_shows_after_quiet)
{
	// 4 is the threshold that "quiet" sets; the error about the cut line has to pass it.
	log_threshold = 4;
	fw.set_load_options_bytes(utf16_bytes(repeat(1100, u'a')));
	uint32_t size;
	convert(size);
	EXPECT_EQ(fw.console(), truncated(0));
}

TEST_F(options, failed_pool_allocation_gives_no_line)
{
	const fake::bytes raw = utf16_bytes(u"quiet");
	fw.set_load_options_bytes(raw);
	// The first block is the measurement's event, the second the line: the
	// options are measured before the line is allocated.
	fw.fail("AllocatePool", efi_out_of_resources, 2);
	uint32_t size = 0x77;
	EXPECT_EQ(convert_load_options(fw.loaded_image(), &size), nullptr);
	// On failure the size keeps what the caller had in it.
	EXPECT_EQ(size, 0x77u);
	EXPECT_EQ(fw.leaks(), fake::nothing);
	EXPECT_EQ(fw.console(), "");
	// The measurement was made before the allocation failed and is not taken back.
	expect_measured(0, raw);
}

// A copy of all the option globals, so that a test can set them, parse a line and compare the lot
// at once. A flag that changes by accident then shows up as well. The defaults are the state
// before any option.
struct flags {
	// Holds kaslr_disabled, so 1 means switched off, which is also the initial state. The nokaslr
	// cases therefore start from 0, as otherwise they would pass without any effect.
	uint8_t kaslr = 1;
	// 7 at the start, 4 after "quiet" and 10 after "efi=debug".
	int32_t threshold = 7;
	uint8_t initrd = 0;
	uint8_t nochunk = 0;
	uint8_t novamap = 0;
	uint8_t aux = 0;
	uint8_t pci_dma = 0;

	bool operator==(const flags &o) const
	{
		return kaslr == o.kaslr && threshold == o.threshold && initrd == o.initrd && nochunk == o.nochunk &&
		       novamap == o.novamap && aux == o.aux && pci_dma == o.pci_dma;
	}
};

std::ostream &operator<<(std::ostream &out, const flags &f)
{
	// The unary plus turns the bytes into integers; without it they would be printed as
	// characters.
	return out << "nokaslr " << +f.kaslr << ", threshold " << f.threshold << ", noinitrd " << +f.initrd
		   << ", nochunk " << +f.nochunk << ", novamap " << +f.novamap << ", aux " << +f.aux
		   << ", pci dma " << +f.pci_dma;
}

void set_flags(const flags &f)
{
	kaslr_disabled = f.kaslr;
	log_threshold = f.threshold;
	initrd_disabled = f.initrd;
	nochunk_flag = f.nochunk;
	skip_va_map = f.novamap;
	efi_aux_flag = f.aux;
	early_pci_dma_disabled = f.pci_dma;
}

flags current_flags()
{
	// The values are matched by position, so their order has to follow the members of flags.
	return {kaslr_disabled, log_threshold, initrd_disabled, nochunk_flag, skip_va_map, efi_aux_flag,
		early_pci_dma_disabled};
}

// Applies one change to a copy, by default of the initial flags, so that each expected state names
// only what differs. A plain function pointer is enough because the lambdas capture nothing.
flags with(void (*change)(flags &), flags f = {})
{
	change(f);
	return f;
}

// before and after are complete states, so a case also fixes which flags an option must leave
// alone.
struct parse_case {
	std::string line;
	flags before;
	flags after;
	video_request_record video = {}; // what the line requests of the frame buffer
};

TEST_F(options, boot_options_set_the_flags)
{
	const flags initial;
	const flags kaslr_on = with([](flags &f) { f.kaslr = 0; });
	const flags quiet = with([](flags &f) { f.threshold = 4; });
	const flags debug = with([](flags &f) { f.threshold = 10; });
	const flags noinitrd = with([](flags &f) { f.initrd = 1; });
	// This flag is decided afresh by every efi option with a value: "efi=" clears it, and in
	// "efi=nochunk efi=debug" the second option takes it back. A bare "efi" leaves it alone.
	const flags nochunk = with([](flags &f) { f.nochunk = 1; });
	// Unlike nochunk, this flag only gets set: a later "efi=debug" or "efi=nochunk" keeps it.
	const flags novamap = with([](flags &f) { f.novamap = 1; });
	// Within one list the no_ form wins in either order, while across separate efi options the
	// last one decides.
	const flags pci_off = with([](flags &f) { f.pci_dma = 1; });
	// An efi option with a value clears this flag too, but a bare "efi" does not.
	const flags aux_set = with([](flags &f) { f.aux = 1; });
	// Names and list items compare with case, and most flags ignore a value, so "quiet=0" is still
	// quiet. A bare "--", quoted or not, ends the parsing, but "--=1" and "--x" are ordinary
	// options. Only 1023 bytes of the line are read: 1017 letters and " quiet" just fit, while one
	// letter more cuts the word to "quie", which sets nothing.
	const parse_case cases[] = {
		{"", initial, initial},
		{"   ", initial, initial},
		{"root=/dev/sda console=ttyS0 dtb=a.dtb initrd=b", initial, initial},
		{"nokaslr", kaslr_on, initial},
		{"nokaslr=0", kaslr_on, initial},
		{"quiet", initial, quiet},
		{"quiet=0", initial, quiet},
		{" \t quiet  ", initial, quiet},
		{"\"quiet\"", initial, quiet},
		{"Quiet", initial, initial},
		{"noinitrd", initial, noinitrd},
		{"noinitrd=0", initial, noinitrd},
		{"NOINITRD", initial, initial},
		{"efi=debug", initial, debug},
		{"quiet efi=debug", initial, debug},
		{"efi=debug quiet", initial, quiet},
		{"efi=debug,quiet", initial, debug},
		{"EFI=debug", initial, initial},
		{"efi=DEBUG", initial, initial},
		{"efi", nochunk, nochunk},
		{"efi=", nochunk, initial},
		{"efi=nochunk", initial, nochunk},
		{"efi=nochunk efi=debug", initial, with([](flags &f) { f.threshold = 10; })},
		{"efi=nochunk,novamap", initial, with([](flags &f) { f.nochunk = f.novamap = 1; })},
		{"efi=novamap", initial, novamap},
		{"efi=novamap efi=debug", initial, with([](flags &f) { f.novamap = 1, f.threshold = 10; })},
		{"efi=nochunk", novamap, with([](flags &f) { f.novamap = f.nochunk = 1; })},
		{"efi= novamap", initial, initial},
		{"efi=novamapx, novamap,NOVAMAP", initial, initial},
		{"\"efi=novamap\"", initial, novamap},
		{"efi=\"debug,novamap\"", initial, with([](flags &f) { f.novamap = 1, f.threshold = 10; })},
		{"efi=nochunk", aux_set, nochunk},
		{"efi", aux_set, aux_set},
		{"efi=disable_early_pci_dma", initial, pci_off},
		{"efi=no_disable_early_pci_dma", pci_off, initial},
		{"efi=no_disable_early_pci_dma,disable_early_pci_dma", initial, initial},
		{"efi=disable_early_pci_dma,no_disable_early_pci_dma", initial, initial},
		{"efi=disable_early_pci_dma efi=nochunk", initial, with([](flags &f) { f.pci_dma = f.nochunk = 1; })},
		{"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", initial, initial},
		{"efi=no_disable_early_pci_dma efi=disable_early_pci_dma", initial, pci_off},
		{"-- quiet", initial, initial},
		{"noinitrd -- quiet efi=debug", initial, noinitrd},
		{"quiet -- efi=debug", initial, quiet},
		{"--=1 quiet", initial, quiet},
		{"--x quiet", initial, quiet},
		{"\"--\" quiet", initial, initial},
		{repeat8(1017, 'a') + " quiet", initial, quiet},
		{repeat8(1018, 'a') + " quiet", initial, initial},
		{"video=efifb:mode=1", initial, initial, {request_mode, 1, 0, 0, 0}},
		{"video=efifb:", initial, initial},
		// Each option hands on its text, in order: the second completes
		// the request of the first.
		{"video=efifb:1024x768 quiet video=efifb:auto", initial, quiet, {request_auto, 1024, 768, -1, 0}},
		// The blank inside the quotes is part of the text.
		{"\"video=efifb:a b,mode=5\"", initial, initial, {request_mode, 5, 0, 0, 0}},
		{"video=efifb", initial, initial},
		{"video", initial, initial},
		{"video=vesafb:mode=1", initial, initial},
		{"VIDEO=efifb:mode=1", initial, initial},
		{"video=efifb:mode=1 -- video=efifb:mode=2", initial, initial, {request_mode, 1, 0, 0, 0}},
	};
	for (const parse_case &c : cases) {
		SCOPED_TRACE(c.line);
		set_flags(c.before);
		// Successive video options build on the same record, so a request left from the last round
		// would mix with this one.
		video_request = {};
		fw.clear_calls();
		fw.mark();
		// The parser gets the line's own characters. Comparing with a copy afterwards shows that
		// the splitting is done elsewhere, in the pool block it allocates.
		const std::string original = c.line;
		EXPECT_EQ(parse_boot_options(c.line.c_str()), efi_success);
		EXPECT_EQ(current_flags(), c.after);
		EXPECT_EQ(video_request, c.video);
		EXPECT_EQ(c.line, original);
		// One working copy is allocated and freed for each line, even an empty one, and no other
		// service is used.
		EXPECT_EQ(fw.names(), (std::vector<std::string>{"AllocatePool", "FreePool"}));
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
	EXPECT_EQ(fw.console(), "");
}

TEST_F(options, parse_copy_is_loader_data_of_at_most_1024_bytes)
{
	const std::string lines[] = {"", "quiet", repeat8(1023, 'a'), repeat8(5000, 'a')};
	for (const std::string &line : lines) {
		fw.clear_calls();
		parse_boot_options(line.c_str());
		auto allocations = fw.calls_to("AllocatePool");
		ASSERT_EQ(allocations.size(), 1u);
		// The copy holds at most 1023 bytes and a NUL: 5000 characters ask for 1024 bytes and an
		// empty line for 1.
		size_t expected = std::min<size_t>(line.size(), 1023) + 1;
		EXPECT_EQ(allocations[0].args, (std::vector<uint64_t>{efi_loader_data, expected})) << line.size();
	}
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(options, no_line_is_no_work)
{
	EXPECT_EQ(parse_boot_options(nullptr), efi_success);
	// A null line returns before the working copy is made, whereas an empty one still allocates
	// and frees it.
	EXPECT_EQ(fw.names(), std::vector<std::string>{});
	EXPECT_EQ(current_flags(), flags{});
}

TEST_F(options, failed_parse_copy_changes_no_flag)
{
	fw.fail("AllocatePool", efi_out_of_resources);
	// Nearly every option is named in the line, so a flag set before the copy was secured could
	// not go unnoticed.
	EXPECT_EQ(parse_boot_options("quiet noinitrd efi=novamap,nochunk,debug,disable_early_pci_dma video=efifb:mode=3"),
		  efi_out_of_resources);
	EXPECT_EQ(current_flags(), flags{});
	EXPECT_EQ(video_request, video_request_record{});
	EXPECT_EQ(fw.leaks(), fake::nothing);
	EXPECT_EQ(fw.console(), "");
}

TEST_F(options, flags_stay_for_the_next_line)
{
	EXPECT_EQ(parse_boot_options(""), efi_success);
	// Each call adds to what earlier lines have set, with no reset in between: novamap and the
	// threshold of 4 must survive the third line, which names neither.
	EXPECT_EQ(parse_boot_options("efi=novamap quiet"), efi_success);
	EXPECT_EQ(parse_boot_options("noinitrd"), efi_success);
	EXPECT_EQ(current_flags(), with([](flags &f) { f.novamap = f.initrd = 1, f.threshold = 4; }));
	EXPECT_EQ(efi_aux_flag_is_clear(), 1);
}

} // namespace
