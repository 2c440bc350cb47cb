// Plain text to the firmware console: no level, no prefix, no formatting.
#pragma once

#include "efi/uefi_types.h"

// Writes UTF-8 text with each line feed as CR LF; bytes that are not valid
// UTF-8 are shown as the Latin-1 characters of the same value.
void console_out_utf8(const char *text);

// Hands text to the system table's console output; a system table without
// one drops the text.
efi_status console_out_utf16(const char16_t *text);
