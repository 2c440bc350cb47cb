// The CRC-32 (IEEE 802.3, reflected) that the XZ decoder checks with.
#pragma once

#include <stdint.h>

extern "C" uint32_t crc32_table[256];
