// The string and memory routines of the C library: the host's own in the
// host tests, the project's in the image.
#pragma once

#ifdef VETRA_HOST
#include <string.h>
#else
#include "string_routines.h"
#endif
