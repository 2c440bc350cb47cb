#include "efi/printer.h"

#include "efi/console.h"
#include "efi/format.h"

int32_t log_threshold = 7;

namespace {

constexpr int32_t no_level = -1;

// 0x01 'c' is removed too but gives no level; 0x01 with any other byte is
// no header and stays in the text.
int32_t read_level(const char **format)
{
	const char *text = *format;
	if (text[0] != message_level_prefix)
		return no_level;
	if (text[1] >= '0' && text[1] <= '7') {
		*format = text + 2;
		return text[1] - '0';
	}
	if (text[1] == 'c')
		*format = text + 2;
	return no_level;
}

} // namespace

int32_t stub_log(const char *format, ...)
{
	int32_t level = read_level(&format);
	if (level >= log_threshold)
		return 0;
	if (level != no_level)
		console_out_utf8("EFI stub: ");
	char buffer[256];
	va_list args;
	va_start(args, format);
	int32_t length = vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	console_out_utf8(buffer);
	if (length < (int32_t)sizeof buffer)
		return length;
	console_out_utf8("[Message truncated]\n");
	return -1;
}
