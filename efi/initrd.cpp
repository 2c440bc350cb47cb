#include "efi/initrd.h"

// Until a RAM disk is looked for, none is offered.
efi_status obtain_initrd(efi_loaded_image_protocol *, uint32_t, uint32_t, initrd_record **)
{
	return efi_success;
}
