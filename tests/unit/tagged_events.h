// The events the stub hands HashLogExtendEvent for its two measurements,
// written out byte by byte: Size, HeaderSize, HeaderVersion, PCR 9 and
// EV_EVENT_TAG, then the tag, the size of the description and the
// description with its NUL.
#pragma once

#include "tcg2_log.h"
#include "test_bytes.h"

namespace tcg2 {

inline const bytes initrd_event = test_bytes::concat({
	{0x27, 0, 0, 0, 0x0e, 0, 0, 0, 0x01, 0, 0x09, 0, 0, 0, 0x06, 0, 0, 0, 0xec, 0x22, 0x3b, 0x8f, 0x0d, 0, 0, 0},
	text("Vetra initrd"),
	{0},
});

inline const bytes load_options_event = test_bytes::concat({
	{0x34, 0, 0, 0, 0x0e, 0, 0, 0, 0x01, 0, 0x09, 0, 0, 0, 0x06, 0, 0, 0, 0xed, 0x22, 0x3b, 0x8f, 0x1a, 0, 0, 0},
	text("LOADED_IMAGE::LoadOptions"),
	{0},
});

} // namespace tcg2
