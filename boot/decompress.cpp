// The decompression driver: unpacks the payload straight to the kernel
// address. The output is bounded by the size word, the room the start-up
// road made for the kernel, so a stream that unpacks to more stops as
// corrupt instead of running past that room.
#include "decompress.h"

#include "halt.h"
#include "heap.h"
#include "payload.h"
#include "xz_buffer.h"

namespace {

uint32_t read_le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" void decompress_payload(uint8_t *output, uintptr_t heap_start, uintptr_t heap_end)
{
	heap_base = heap_start;
	heap_limit = heap_end;
	show_message("Uncompressing Vetra...");
	const uint8_t *start = payload_begin();
	const uint8_t *end = payload_finish();
	if (xz_decompress_buffer(start, end - start, output, read_le32(end - 4), halt_with_message) != 0)
		halt_with_message("decompressor returned an error");
	show_message(" done, booting the kernel.\n");
}
