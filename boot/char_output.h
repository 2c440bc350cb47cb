// The decompressor's character output; the build picks where it goes.
#pragma once

extern "C" void char_output(char c);
