// UTF-8 to UTF-16 in chunks through a small buffer on the stack, so that
// text of any length is written without memory from the firmware.
#include "efi/console.h"

#include "efi/system_table.h"

namespace {

constexpr uint32_t buffer_units = 130;
// Flushing at this fill leaves room for the most one character adds (a
// surrogate pair, or CR LF) and the terminating 0.
constexpr uint32_t flush_units = 126;

uint32_t leading_ones(uint8_t byte)
{
	uint32_t n = 0;
	for (uint8_t bit = 0x80; bit && (byte & bit); bit >>= 1)
		n++;
	return n;
}

uint32_t shortest_length(uint32_t value)
{
	return 1 + (value >= 0x80) + (value >= 0x800) + (value >= 0x10000);
}

// Decodes the sequence of length n led by text[0]; 0 when it is not valid.
// The continuation test stops at the first failing byte, the NUL included.
uint32_t decode_sequence(const uint8_t *text, uint32_t n)
{
	uint32_t value = text[0] & (0x7fu >> n);
	for (uint32_t i = 1; i < n; i++) {
		if ((text[i] & 0xc0) != 0x80)
			return 0;
		value = value << 6 | (text[i] & 0x3f);
	}
	bool surrogate = value >= 0xd800 && value <= 0xdfff;
	if (value >= 0x110000 || surrogate || shortest_length(value) != n)
		return 0;
	return value;
}

} // namespace

void console_out_utf8(const char *text)
{
	const uint8_t *cursor = (const uint8_t *)text;
	char16_t buffer[buffer_units];
	uint32_t used = 0;
	while (*cursor) {
		if (*cursor == '\n')
			buffer[used++] = u'\r';
		uint32_t n = leading_ones(*cursor);
		uint32_t value = n >= 2 && n <= 4 ? decode_sequence(cursor, n) : 0;
		if (value >= 0x10000) {
			buffer[used++] = (char16_t)(0xd800 + ((value - 0x10000) >> 10));
			buffer[used++] = (char16_t)(0xdc00 + (value & 0x3ff));
			cursor += n;
		} else if (value) {
			buffer[used++] = (char16_t)value;
			cursor += n;
		} else {
			buffer[used++] = *cursor++;
		}
		if (used >= flush_units || !*cursor) {
			buffer[used] = 0;
			console_out_utf16(buffer);
			used = 0;
		}
	}
}

efi_status console_out_utf16(const char16_t *text)
{
	efi_simple_text_output_protocol *out = system_table->con_out;
	if (!out)
		return efi_unsupported;
	return out->output_string(out, text);
}
