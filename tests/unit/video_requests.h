// Graphics requests compared field by field and printed, for the tests and
// the fuzz target that check what the parser made of a text.
#pragma once

#include <ostream>

#include "efi/video_options.h"

inline bool operator==(const video_request_record &a, const video_request_record &b)
{
	return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
	       a.pixel_format == b.pixel_format && a.depth == b.depth;
}

inline std::ostream &operator<<(std::ostream &out, const video_request_record &r)
{
	return out << "{kind " << r.kind << ", mode_or_width " << r.mode_or_width << ", height " << r.height
		   << ", pixel_format " << r.pixel_format << ", depth " << (unsigned)r.depth << "}";
}
