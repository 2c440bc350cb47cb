// The frame-buffer description the boot image published, field by field.
#pragma once

#include <stdint.h>

void report_framebuffer(const void *record);
