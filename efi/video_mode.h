// The display mode an adapter is set to for the "video=efifb:" request:
// a mode by number, by resolution, the largest, or the current one after
// a list of the modes.
#pragma once

#include "efi/uefi_protocols.h"

// Sets the mode video_request asks for with at most one SetMode; when it
// cannot be had, prints why and leaves the current mode in force.
void set_requested_mode(efi_graphics_output_protocol *adapter);
