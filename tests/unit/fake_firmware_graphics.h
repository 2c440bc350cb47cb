// Graphics Output adapters for the fake firmware, each described by a
// table of modes: QueryMode hands out a pool copy of a mode's information
// (the caller frees it), SetMode switches the mode the protocol's Mode
// record shows, and either fails for the modes marked so.
#pragma once

#include "fake_firmware.h"

namespace fake {

struct graphics_mode {
	uint32_t width = 0;
	uint32_t height = 0;
	uint32_t pixel_format = pixel_blue_green_red_reserved_8bit;
	efi_pixel_bitmask masks = {};
	uint32_t pixels_per_scan_line = 0; // 0: the width
	bool query_fails = false;	   // QueryMode answers EFI_DEVICE_ERROR
	bool set_fails = false;		   // SetMode answers EFI_DEVICE_ERROR; the mode stays
};

struct graphics_adapter {
	std::vector<graphics_mode> modes;
	uint32_t current = 0;
	// The same for every mode; nothing is behind it.
	uint64_t frame_buffer_base = 0xa0000000;
	// The handle also carries the console-out-device protocol.
	bool console_out = false;
};

// The adapter on a handle of its own, after every handle made before.
efi_graphics_output_protocol *add_graphics_adapter(firmware &fw, const graphics_adapter &adapter);

} // namespace fake
