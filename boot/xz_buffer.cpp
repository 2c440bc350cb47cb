// Wrapper around XZ Embedded in single-call mode: the output serves as the
// dictionary, so the decoder allocates only its three state blocks.
#include "xz_buffer.h"

#include "xz.h"

namespace {

const char *message_for(xz_ret result)
{
	switch (result) {
	case XZ_MEM_ERROR:
		return "XZ decompressor ran out of memory";
	case XZ_FORMAT_ERROR:
		return "Input is not in the XZ format (wrong magic bytes)";
	case XZ_OPTIONS_ERROR:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

} // namespace

extern "C" int xz_decompress_buffer(const uint8_t *input, size_t input_size, uint8_t *output,
                                    size_t output_size, void (*error)(const char *message))
{
	xz_crc32_init();
	xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
	if (!decoder) {
		error("XZ decompressor ran out of memory");
		return -1;
	}
	xz_buf buffer = {input, 0, input_size, output, 0, output_size};
	xz_ret result = xz_dec_run(decoder, &buffer);
	xz_dec_end(decoder);
	if (result == XZ_STREAM_END)
		return 0;
	error(message_for(result));
	return -1;
}
