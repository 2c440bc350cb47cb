// How a graphics mode lays out its pixels, as the frame-buffer step reads
// it from the firmware's mode information.
#pragma once

#include "efi/uefi_protocols.h"

// Red-green-blue, blue-green-red and bit-mask modes have a frame buffer;
// Blt-only modes and every format above them have none.
bool pixel_format_usable(uint32_t pixel_format);

// 32 for the 8-bit-per-colour formats; for a bit mask the span from the
// lowest to the highest bit of all four masks together, 0 for no bits.
uint32_t mode_bits_per_pixel(uint32_t pixel_format, const efi_pixel_bitmask &masks);

// The number of the mask's lowest set bit, and the bits from it to the
// highest set bit (clear bits between counted); both 0 for no bits.
void mask_position_and_width(uint32_t mask, uint8_t *shift, uint8_t *width);
