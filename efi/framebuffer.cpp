#include "efi/framebuffer.h"

// Until the frame buffer is described, no record is made.
framebuffer_info *alloc_framebuffer_info()
{
	return nullptr;
}

efi_status configure_framebuffer(framebuffer_info *, const efi_guid *, efi_uintn)
{
	return efi_unsupported;
}

void free_framebuffer_info(framebuffer_info *)
{
}
