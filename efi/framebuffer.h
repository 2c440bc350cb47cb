// The description of the firmware's graphics frame buffer, published for
// the kernel as a configuration table, and the display mode the boot
// option "video=efifb:..." asks for.
#pragma once

#include "efi/uefi_types.h"

// The kernel's record: 64 bytes, byte-packed, little-endian. Bytes that no
// field names stay 0.
struct __attribute__((packed)) framebuffer_info {
	uint8_t unnamed_00[15];
	uint8_t display_type;
	uint16_t unnamed_10;
	uint16_t screen_width;
	uint16_t screen_height;
	uint16_t bits_per_pixel;
	uint32_t base_low;
	uint32_t byte_size;
	uint32_t unnamed_20;
	uint16_t bytes_per_line;
	uint8_t red_width;
	uint8_t red_shift;
	uint8_t green_width;
	uint8_t green_shift;
	uint8_t blue_width;
	uint8_t blue_shift;
	uint8_t spare_width;
	uint8_t spare_shift;
	uint32_t unnamed_2e;
	uint16_t buffer_count;
	uint16_t unnamed_34;
	uint32_t info_flags;
	uint32_t base_high;
	uint16_t unnamed_3e;
};

static_assert(sizeof(framebuffer_info) == 64, "frame-buffer record");
static_assert(offsetof(framebuffer_info, display_type) == 0x0f, "display_type");
static_assert(offsetof(framebuffer_info, screen_width) == 0x12, "screen_width");
static_assert(offsetof(framebuffer_info, bits_per_pixel) == 0x16, "bits_per_pixel");
static_assert(offsetof(framebuffer_info, base_low) == 0x18, "base_low");
static_assert(offsetof(framebuffer_info, byte_size) == 0x1c, "byte_size");
static_assert(offsetof(framebuffer_info, bytes_per_line) == 0x24, "bytes_per_line");
static_assert(offsetof(framebuffer_info, red_width) == 0x26, "red_width");
static_assert(offsetof(framebuffer_info, spare_shift) == 0x2d, "spare_shift");
static_assert(offsetof(framebuffer_info, buffer_count) == 0x32, "buffer_count");
static_assert(offsetof(framebuffer_info, info_flags) == 0x36, "info_flags");
static_assert(offsetof(framebuffer_info, base_high) == 0x3a, "base_high");

// The frame buffer of a graphics output adapter.
constexpr uint8_t display_type_firmware_framebuffer = 0x70;
// info_flags: the record is filled; the base lies at or above 4 GiB.
constexpr uint32_t framebuffer_described = 1;
constexpr uint32_t framebuffer_base_above_4g = 2;

// A zeroed record already published, or null.
framebuffer_info *alloc_framebuffer_info();

// Chooses an adapter, sets the mode video_request asks for and fills the
// record from the mode then in force; 0 when it describes a usable frame
// buffer. Troubles with the requested mode only print a message. Otherwise
// the status of the firmware call that failed, or EFI_NOT_FOUND with no
// usable adapter, and the record is untouched. `handles_size` is the byte
// size of the handle list that LocateHandle's size probe reported.
efi_status configure_framebuffer(framebuffer_info *record, const efi_guid *protocol, efi_uintn handles_size);

// Withdraws and frees the record; null does nothing.
void free_framebuffer_info(framebuffer_info *record);
