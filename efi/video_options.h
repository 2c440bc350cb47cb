// The graphics requests of the boot option "video=efifb:...": what the
// frame-buffer step is asked to do with the display mode.
#pragma once

#include <stdint.h>

enum video_request_kind : uint32_t {
	request_none = 0,	// describe the current mode
	request_mode = 1,	// set a mode by its number
	request_resolution = 2, // set the first mode of a resolution
	request_auto = 3,	// set the mode of the largest area
	request_list = 4,	// list the modes and wait for a key
};

// An item writes only the fields its form names; the others keep what an
// earlier item gave them.
struct video_request_record {
	uint32_t kind;
	uint32_t mode_or_width; // the mode number, or the width in pixels
	uint32_t height;
	int32_t pixel_format; // 0 red-green-blue, 1 blue-green-red, -1 any
	uint8_t depth;	      // bits per pixel; 0 any
};

extern video_request_record video_request;

// Reads the text after "efifb:", a list of items separated by ",", into
// video_request; items of no known form are skipped without a message.
void parse_video_options(const char *text);

// Whether the text begins with the whole prefix.
bool has_prefix(const char *text, const char *prefix);
