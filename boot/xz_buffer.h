// Single-call XZ decoding of a whole buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Decodes the XZ stream at the start of [input, input + input_size) into
// output, which has room for output_size bytes; bytes after the stream are
// not looked at. Returns 0, or -1 after error has been called with the
// message (the decoder is already released then).
extern "C" int xz_decompress_buffer(const uint8_t *input, size_t input_size, uint8_t *output,
                                    size_t output_size, void (*error)(const char *message));
