/*
 * Copies the kernel image to newly allocated pages and sets protections on an image in place. The
 * copy goes to the preferred address when the firmware grants it, otherwise to the first fit at or
 * above a minimum. Protection splits the image at code_size, with read-only code in front and
 * non-executable data behind; it is best effort, and a failure is at most logged.
 */
#include "efi/relocate.h"

#include "efi/c_routines.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

efi_status relocate_image(uint32_t *image_addr, uint32_t image_size, uint32_t alloc_size, uint32_t preferred_addr,
			  uint32_t alignment, uint32_t min_addr)
{
	// The copy below writes image_size bytes, so the allocation must be at least as large.
	if (!image_addr || image_size == 0 || image_size > alloc_size)
		return efi_invalid_parameter;
	efi_physical_address preferred = preferred_addr;
	uint32_t new_addr = preferred_addr;
	efi_status status = system_table->boot_services->allocate_pages(efi_allocate_address, efi_loader_data,
									pages_for(alloc_size), &preferred);
	if (status != efi_success) {
		status = alloc_pages_lowest_fit(alloc_size, alignment, &new_addr, min_addr);
		if (status != efi_success) {
			stub_log(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
			return status;
		}
	}
	// The old copy is not freed here; the caller's address changes only once the new one is
	// complete.
	memcpy((void *)(uintptr_t)new_addr, (const void *)(uintptr_t)*image_addr, image_size);
	*image_addr = new_addr;
	return efi_success;
}

void protect_image_regions(uint32_t image_addr, uint32_t image_size, uint32_t code_size)
{
	void *interface;
	if (system_table->boot_services->locate_protocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) !=
	    efi_success)
		return;
	efi_memory_attribute_protocol *memory = (efi_memory_attribute_protocol *)interface;

	uint64_t attributes;
	// Read before any change, since the result decides below which part still needs work.
	efi_status status = memory->get_memory_attributes(memory, image_addr, image_size, &attributes);
	if (status != efi_success) {
		stub_log(LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n", status);
		return;
	}
	// Code turns read-only before it is made executable; if that is refused, nothing further is
	// changed.
	if (memory->set_memory_attributes(memory, image_addr, code_size, efi_memory_ro) != efi_success) {
		stub_log(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
		return;
	}
	// Memory already non-executable needs only the code made executable;
	// executable memory needs only the data made non-executable.
	if (attributes & efi_memory_xp) {
		if (memory->clear_memory_attributes(memory, image_addr, code_size, efi_memory_xp) != efi_success)
			stub_log(LOG_WARNING "WARNING: Failed to remap code region executable\n");
	} else if (memory->set_memory_attributes(memory, image_addr + code_size, image_size - code_size,
						 efi_memory_xp) != efi_success) {
		stub_log(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
	}
}
