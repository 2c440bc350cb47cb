// The stub's levelled printer. A message may open with a level header, the
// byte 0x01 and a digit '0' to '7'; it is shown when its level is below
// log_threshold, and a message without a level is always shown.
#pragma once

#include <stdint.h>

#define LOG_ERROR "\001" "3"
#define LOG_WARNING "\001" "4"
#define LOG_INFO "\001" "6"
#define LOG_DEBUG "\001" "7"

constexpr char message_level_prefix = '\001';

extern int32_t log_threshold;

// Formats the message into a 256-byte buffer and writes it, after
// "EFI stub: " when it has a level. Returns 0 when it is not shown, its
// length when it was shown whole, -1 when it was cut to 255 bytes.
int32_t stub_log(const char *format, ...);
