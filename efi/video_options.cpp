#include "efi/video_options.h"

// Until the frame buffer is described, graphics requests change nothing.
void parse_video_options(const char *)
{
}
