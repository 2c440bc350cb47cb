// The RAM disk comes from a Load File 2 device on the vendor media path when
// the firmware has one (and is then measured into the TPM), and only when it
// has none from the files of the "initrd=" options.
#include "efi/initrd.h"

#include "efi/file_loading.h"
#include "efi/memory_services.h"
#include "efi/options.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/tpm.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

const initrd_device_path initrd_media_device_path = {
	{efi_device_path_media, efi_device_path_media_vendor, {sizeof(efi_device_path) + sizeof(efi_guid), 0}},
	VETRA_EFI_INITRD_MEDIA_GUID,
	{efi_device_path_end, efi_device_path_end_entire, {sizeof(efi_device_path), 0}},
};

namespace {

constexpr char16_t initrd_option[] = u"initrd=";
constexpr int32_t initrd_option_bytes = sizeof initrd_option - sizeof(char16_t);

// Where the RAM disk lies, how long the record says it is, and how many
// bytes its pages were allocated for (what they are released with).
struct ram_disk {
	uint32_t base;
	uint32_t size;
	uint32_t allocated;
};

// EFI_NOT_FOUND when the firmware offers no such device (or no room below
// the limit), so that the files are tried instead.
efi_status load_from_device(uint32_t hard_limit, ram_disk *disk)
{
	efi_device_path *remaining = (efi_device_path *)&initrd_media_device_path;
	efi_handle device;
	efi_status status = boot_services()->locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &device);
	if (status != efi_success)
		return status;
	efi_load_file2_protocol *load_file2;
	status = boot_services()->handle_protocol(device, &EFI_LOAD_FILE2_PROTOCOL_GUID, (void **)&load_file2);
	if (status != efi_success)
		return status;

	efi_uintn size = 0;
	if (load_file2->load_file(load_file2, remaining, 0, &size, nullptr) != efi_buffer_too_small)
		return efi_load_error;
	disk->allocated = (uint32_t)size;
	status = alloc_pages_below(disk->allocated, &disk->base, hard_limit);
	if (status != efi_success)
		return status;
	// A load that reports more bytes than the pages hold did not fit them:
	// the record and the measurement would reach past the pages.
	if (load_file2->load_file(load_file2, remaining, 0, &size, (void *)(uintptr_t)disk->base) != efi_success ||
	    size > disk->allocated) {
		free_pages_sized(disk->allocated, disk->base);
		return efi_load_error;
	}
	disk->size = (uint32_t)size;

	stub_log(LOG_INFO "Loaded initrd from VETRA_EFI_INITRD_MEDIA_GUID device path\n");
	if (disk->size > 0 && tpm_measure_with_tag((const void *)(uintptr_t)disk->base, disk->size,
						   initrd_measurement) == efi_success)
		stub_log(LOG_INFO "Measured initrd data into PCR 9\n");
	return efi_success;
}

// EFI_NOT_READY and EFI_UNSUPPORTED: no file names a RAM disk.
efi_status load_from_files(efi_loaded_image_protocol *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
			   ram_disk *disk)
{
	efi_status status = load_files_from_option(loaded_image, initrd_option, initrd_option_bytes, soft_limit,
						   hard_limit, &disk->base, &disk->size);
	if (status != efi_success)
		return status;
	disk->allocated = disk->size;
	stub_log(LOG_INFO "Loaded initrd from command line option\n");
	return efi_success;
}

// The record goes to the kernel with the pages; on failure both are given
// back.
efi_status publish(const ram_disk &disk, initrd_record **record_out)
{
	initrd_record *record;
	efi_status status = boot_services()->allocate_pool(efi_loader_data, sizeof *record, (void **)&record);
	if (status == efi_success) {
		record->base = disk.base;
		record->size = disk.size;
		status = boot_services()->install_configuration_table(&VETRA_EFI_INITRD_MEDIA_GUID, record);
		if (status != efi_success)
			boot_services()->free_pool(record);
	}
	if (status != efi_success) {
		free_pages_sized(disk.allocated, disk.base);
		return status;
	}
	if (record_out)
		*record_out = record;
	return efi_success;
}

} // namespace

efi_status obtain_initrd(efi_loaded_image_protocol *loaded_image, uint32_t soft_limit, uint32_t hard_limit,
			 initrd_record **record_out)
{
	if (initrd_disabled)
		return efi_success;
	ram_disk disk;
	efi_status status = load_from_device(hard_limit, &disk);
	if (status == efi_not_found) {
		if (!loaded_image)
			return efi_success;
		status = load_from_files(loaded_image, soft_limit, hard_limit, &disk);
		if (status == efi_not_ready || status == efi_unsupported)
			return efi_success;
	}
	if (status == efi_success)
		status = publish(disk, record_out);
	if (status != efi_success)
		stub_log(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
	return status;
}
