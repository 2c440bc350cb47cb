// Fuzzes the command line made from the load options, and the option parser,
// on the fake firmware: the input is the load options, any bytes of any
// size, exactly as the firmware hands them over (libFuzzer's copy ends
// where the input does, so a read past it is caught). The line must stay
// within its buffer and 1023 bytes, be valid UTF-8, and both calls must
// give back every pool block they took. The parser also gets the raw bytes
// as a text of its own, since it must bear any text.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "efi/options.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "fake_firmware.h"
#include "fake_firmware_check.h"

namespace {

// Well-formed UTF-8: shortest forms, no surrogate code points, nothing
// above U+10FFFF.
bool valid_utf8(const uint8_t *text, size_t length)
{
	for (size_t i = 0; i < length;) {
		uint8_t lead = text[i];
		size_t n = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
		if (n == 0 || i + n > length)
			return false;
		uint32_t value = n == 1 ? lead : lead & (0x7f >> n);
		for (size_t k = 1; k < n; k++) {
			if ((text[i + k] & 0xc0) != 0x80)
				return false;
			value = value << 6 | (text[i + k] & 0x3f);
		}
		uint32_t shortest = 1 + (value >= 0x80) + (value >= 0x800) + (value >= 0x10000);
		if (shortest != n || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
			return false;
		i += n;
	}
	return true;
}

fake::firmware &firmware()
{
	static fake::firmware *fw = [] {
		fake::config small;
		small.ram_size = 16u << 20;
		return new fake::firmware(small);
	}();
	return *fw;
}

void parse_and_check(const char *line, fake::firmware &fw)
{
	require(parse_boot_options(line) == efi_success, "the parse failed", fw);
	require(log_threshold == 4 || log_threshold == 7 || log_threshold == 10, "a threshold of no option", fw);
	for (uint8_t flag : {kaslr_disabled, initrd_disabled, nochunk_flag, skip_va_map, efi_aux_flag,
			     early_pci_dma_disabled})
		require(flag <= 1, "a flag neither 0 nor 1", fw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > UINT32_MAX)
		return 0;
	fake::firmware &fw = firmware();
	system_table = fw.system_table();
	fw.clear_calls();
	fw.clear_console();
	fw.mark();
	log_threshold = 7;

	fw.set_load_options_raw(const_cast<uint8_t *>(data), (uint32_t)size);
	uint32_t buffer_size = 0;
	char *line = convert_load_options(fw.loaded_image(), &buffer_size);
	require(line != nullptr, "no command line", fw);
	require(buffer_size >= 1 && buffer_size <= 1024, "the buffer size passes 1024 bytes", fw);
	size_t length = strnlen(line, buffer_size);
	require(length < buffer_size && length <= 1023, "the line passes its buffer or 1023 bytes", fw);
	require(valid_utf8((const uint8_t *)line, length), "the line is no valid UTF-8", fw);

	parse_and_check(line, fw);
	system_table->boot_services->free_pool(line);

	std::vector<char> text(data, data + size);
	text.push_back(0);
	parse_and_check(text.data(), fw);

	require(fw.leaks().empty(), "something of the calls was left", fw);
	require(fw.errors().empty(), "the fake firmware caught misuse", fw);
	return 0;
}
