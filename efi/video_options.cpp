#include "efi/video_options.h"

#include "efi/char_class.h"

video_request_record video_request;

namespace {

constexpr int32_t any_pixel_format = -1;
constexpr int32_t red_green_blue = 0;
constexpr int32_t blue_green_red = 1;
constexpr char mode_prefix[] = "mode=";

bool ends_item(const char *text)
{
	return *text == 0 || *text == ',';
}

bool is_digit(char byte)
{
	return ctype_table[(uint8_t)byte] & class_digit;
}

// A decimal number that begins with a digit; null when there is none.
const char *read_decimal(const char *text, uint64_t *value)
{
	if (!is_digit(*text))
		return nullptr;
	const char *end;
	*value = parse_u64(text, &end, 10);
	return end;
}

// The word followed by the end of the item, or null.
const char *read_word(const char *text, const char *word)
{
	if (!has_prefix(text, word))
		return nullptr;
	while (*word++)
		text++;
	return ends_item(text) ? text : nullptr;
}

// "mode=" and a number in the base its text names ("0x" hexadecimal, a
// leading 0 octal); an empty number is mode 0.
bool take_mode(const char *item, video_request_record *request)
{
	if (!has_prefix(item, mode_prefix))
		return false;
	const char *end;
	uint64_t number = parse_u64(item + sizeof mode_prefix - 1, &end, 0);
	if (!ends_item(end))
		return false;
	request->kind = request_mode;
	request->mode_or_width = (uint32_t)number;
	return true;
}

// WIDTHxHEIGHT with an optional "-rgb", "-bgr" or "-DEPTH".
bool take_resolution(const char *item, video_request_record *request)
{
	uint64_t width, height, depth = 0;
	int32_t format = any_pixel_format;
	const char *at = read_decimal(item, &width);
	if (!at || *at != 'x')
		return false;
	at = read_decimal(at + 1, &height);
	if (!at)
		return false;
	if (*at == '-') {
		const char *end;
		if ((end = read_word(at + 1, "rgb")))
			format = red_green_blue;
		else if ((end = read_word(at + 1, "bgr")))
			format = blue_green_red;
		else
			end = read_decimal(at + 1, &depth);
		at = end;
	}
	if (!at || !ends_item(at))
		return false;
	request->kind = request_resolution;
	request->mode_or_width = (uint32_t)width;
	request->height = (uint32_t)height;
	request->pixel_format = format;
	request->depth = (uint8_t)depth;
	return true;
}

bool take_kind_word(const char *item, const char *word, uint32_t kind, video_request_record *request)
{
	if (!read_word(item, word))
		return false;
	request->kind = kind;
	return true;
}

// The first form that matches the whole item is taken.
bool take_item(const char *item, video_request_record *request)
{
	return take_mode(item, request) || take_resolution(item, request) ||
	       take_kind_word(item, "auto", request_auto, request) || take_kind_word(item, "list", request_list, request);
}

} // namespace

bool has_prefix(const char *text, const char *prefix)
{
	// A shorter text differs from the prefix at its NUL, so nothing past
	// it is read.
	for (; *prefix; text++, prefix++)
		if (*text != *prefix)
			return false;
	return true;
}

void parse_video_options(const char *text)
{
	while (*text) {
		take_item(text, &video_request);
		while (!ends_item(text))
			text++;
		if (*text == ',')
			text++;
	}
}
