// Where the compressed kernel lies: the XZ stream followed by the
// little-endian word of its unpacked size.
#pragma once

#include <stdint.h>

const uint8_t *payload_begin();
// Just after the size word.
const uint8_t *payload_finish();
