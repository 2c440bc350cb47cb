// The 64-byte frame-buffer record read byte by byte at the offsets a kernel
// reads, so that a field the image put elsewhere shows; bytes no field
// names must all be 0.
#include "report_framebuffer.h"

#include "report.h"

namespace {

// The scan for unnamed bytes covers exactly this many bytes.
constexpr uint32_t record_size = 64;

// A byte offset into the record and a width in bytes.
struct field {
	uint8_t at;
	uint8_t size;
};

// Some fields are not aligned to their size, such as the 4-byte one at 0x36, which is why no
// struct is laid over the record.
constexpr field display_type = {0x0f, 1}, width = {0x12, 2}, height = {0x14, 2}, bits_per_pixel = {0x16, 2},
		base_low = {0x18, 4}, byte_size = {0x1c, 4}, bytes_per_line = {0x24, 2}, red_width = {0x26, 1},
		red_shift = {0x27, 1}, green_width = {0x28, 1}, green_shift = {0x29, 1}, blue_width = {0x2a, 1},
		blue_shift = {0x2b, 1}, spare_width = {0x2c, 1}, spare_shift = {0x2d, 1}, buffer_count = {0x32, 2},
		info_flags = {0x36, 4}, base_high = {0x3a, 4};

// Each field above must also be listed here; a missing one would have its non-zero bytes counted
// as unnamed.
constexpr field named[] = {display_type, width,	     height,	  bits_per_pixel, base_low,    byte_size,
			   bytes_per_line, red_width,   red_shift,	  green_width, green_shift, blue_width,
			   blue_shift,	   spare_width, spare_shift,  buffer_count, info_flags,	base_high};

// Reads a little-endian field from its highest byte down: height bytes 38 04 give 0x04, then
// 0x0438, which is 1080.
uint32_t read(const uint8_t *record, field f)
{
	uint32_t value = 0;
	for (uint32_t i = f.size; i > 0; i--)
		value = value << 8 | record[f.at + i - 1];
	return value;
}

// The end is exclusive: width at 0x12 with size 2 covers 0x12 and 0x13, while 0x11 belongs to no
// field.
bool named_byte(uint32_t offset)
{
	for (const field &f : named)
		if (offset >= f.at && offset < (uint32_t)f.at + f.size)
			return true;
	return false;
}

} // namespace

void report_framebuffer(const void *address)
{
	const uint8_t *record = (const uint8_t *)address;
	report_hex("fb_display_type", read(record, display_type));
	report_dec("fb_width", read(record, width));
	report_dec("fb_height", read(record, height));
	report_dec("fb_bits_per_pixel", read(record, bits_per_pixel));
	// The two halves of the base lie apart in the record, at 0x18 and 0x3a, and are joined here.
	report_hex64("fb_base", (uint64_t)read(record, base_high) << 32 | read(record, base_low));
	report_hex("fb_byte_size", read(record, byte_size));
	report_dec("fb_bytes_per_line", read(record, bytes_per_line));
	report_dec("fb_red_width", read(record, red_width));
	report_dec("fb_red_shift", read(record, red_shift));
	report_dec("fb_green_width", read(record, green_width));
	report_dec("fb_green_shift", read(record, green_shift));
	report_dec("fb_blue_width", read(record, blue_width));
	report_dec("fb_blue_shift", read(record, blue_shift));
	report_dec("fb_spare_width", read(record, spare_width));
	report_dec("fb_spare_shift", read(record, spare_shift));
	report_dec("fb_buffer_count", read(record, buffer_count));
	report_hex("fb_info_flags", read(record, info_flags));
	bool zero = true;
	for (uint32_t offset = 0; offset < record_size; offset++)
		if (!named_byte(offset) && record[offset])
			zero = false;
	report_text("fb_unnamed_bytes", zero ? "zero" : "set");
}
