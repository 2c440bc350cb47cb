#include "efi/pixel_format.h"

namespace {

constexpr uint32_t eight_bits_per_colour = 32;

// The number of the lowest set bit of a mask that is not 0. Plain loops:
// the ARMv4 baseline has no bit-count instruction and links no helpers.
uint32_t lowest_bit(uint32_t mask)
{
	uint32_t bit = 0;
	for (; !(mask & 1); mask >>= 1)
		bit++;
	return bit;
}

// The bit positions from the lowest to the highest set bit.
uint32_t bit_span(uint32_t mask)
{
	if (!mask)
		return 0;
	uint32_t span = 0;
	for (mask >>= lowest_bit(mask); mask; mask >>= 1)
		span++;
	return span;
}

} // namespace

bool pixel_format_usable(uint32_t pixel_format)
{
	return (int32_t)pixel_format <= (int32_t)pixel_bit_mask;
}

uint32_t mode_bits_per_pixel(uint32_t pixel_format, const efi_pixel_bitmask &masks)
{
	if (pixel_format != pixel_bit_mask)
		return eight_bits_per_colour;
	return bit_span(masks.red_mask | masks.green_mask | masks.blue_mask | masks.reserved_mask);
}

void mask_position_and_width(uint32_t mask, uint8_t *shift, uint8_t *width)
{
	*shift = mask ? (uint8_t)lowest_bit(mask) : 0;
	*width = (uint8_t)bit_span(mask);
}
