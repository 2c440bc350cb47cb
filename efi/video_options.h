// The graphics requests of the boot option "video=efifb:...".
#pragma once

// Reads the text after "efifb:" into the stub's graphics request.
void parse_video_options(const char *text);
