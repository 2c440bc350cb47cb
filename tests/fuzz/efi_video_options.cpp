// Fuzzes the graphics option parser with arbitrary text. The text lies at
// the very end of its own allocation, its NUL the last byte, so a read past
// the NUL is caught. The request is the same when the items are parsed one
// by one, as the parser reads each item on its own, and it holds a known
// kind and format.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/video_options.h"
#include "video_requests.h"

namespace {

void require(bool condition)
{
	if (!condition)
		abort();
}

// A heap copy holding exactly the bytes and their NUL.
char *exact_copy(const char *text, size_t length)
{
	char *copy = (char *)malloc(length + 1);
	memcpy(copy, text, length);
	copy[length] = 0;
	return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const video_request_record start = {request_resolution, 640, 480, 1, 24};
	size_t length = strnlen((const char *)data, size);
	char *text = exact_copy((const char *)data, length);

	video_request = start;
	parse_video_options(text);
	video_request_record whole = video_request;
	require(whole.kind <= request_list);
	require(whole.pixel_format >= -1 && whole.pixel_format <= 1);

	video_request = start;
	for (size_t at = 0; at <= length;) {
		size_t end = at;
		while (end < length && text[end] != ',')
			end++;
		char *item = exact_copy(text + at, end - at);
		parse_video_options(item);
		free(item);
		at = end + 1;
	}
	require(video_request == whole);
	free(text);
	return 0;
}
