// No output device: every character is dropped.
#include "char_output.h"

extern "C" void char_output(char) {}
