// Host stand-ins for the decompressor's boundaries: the character output
// records what it is given, the halt spin throws, and the payload is the
// bytes a test chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct halted {};

// Everything the character output received since the last reset.
std::string &console_text();
// The bytes that payload_begin()/payload_finish() describe.
std::vector<uint8_t> &fake_payload();
