/*
 * Checks the firmware's system table, parses the command line, places the kernel and runs the
 * remaining steps up to leave_firmware. uefi_image_entry stores system_table before anything else,
 * because the later firmware calls depend on it. A failed command line, placement or processor
 * check ends the boot with its status, whereas a missing frame buffer or memory-reservation table
 * does not. uefi_image_entry owns the command line and the reserved pages and releases them if the
 * sequence returns.
 */
#include "efi/entry.h"

#include "efi/cpu_mode.h"
#include "efi/framebuffer.h"
#include "efi/initrd.h"
#include "efi/kernel_placement.h"
#include "efi/leave_firmware.h"
#include "efi/memory_services.h"
#include "efi/options.h"
#include "efi/printer.h"
#include "efi/rng_seed.h"
#include "efi/system_table.h"
#include "efi/tpm.h"
#include "efi/uefi_guids.h"

namespace {

// The command line parsed before an empty one from the firmware.
constexpr char builtin_cmdline[] = "";

constexpr uint32_t initrd_window = 0x20000000;
constexpr uint32_t initrd_window_alignment = 0x400000;
// Every runtime service, as assumed without a runtime-properties table.
constexpr uint32_t every_runtime_service = 0x3fff;
constexpr uint32_t rt_supported_set_virtual_address_map = 0x80;

struct memreserve_entry {
	uint32_t first;
	uint32_t second;
	uint64_t third;
};
static_assert(sizeof(memreserve_entry) == 16, "memory-reservation entry");

// The runtime-properties table's RuntimeServicesSupported word.
struct rt_properties_table {
	uint16_t version;
	uint16_t length;
	uint32_t runtime_services_supported;
};

// Describes the frame buffer when an adapter exists; null otherwise.
framebuffer_info *describe_framebuffer()
{
	efi_uintn size = 0;
	// With a zero-size buffer the call reports existing handles as efi_buffer_too_small and leaves
	// the bytes they need in size, which configure_framebuffer receives.
	if (boot_services()->locate_handle(efi_by_protocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr) !=
	    efi_buffer_too_small)
		return nullptr;
	framebuffer_info *record = alloc_framebuffer_info();
	if (record && configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != efi_success) {
		free_framebuffer_info(record);
		return nullptr;
	}
	return record;
}

void apply_runtime_properties()
{
	// Without a table the mask is 0x3fff, which includes 0x80, so skip_va_map keeps its earlier
	// value. A table whose mask lacks 0x80 forces the 1:1 addresses in build_va_map.
	const rt_properties_table *table = (const rt_properties_table *)find_config_table(EFI_RT_PROPERTIES_TABLE_GUID);
	uint32_t supported = table ? table->runtime_services_supported : every_runtime_service;
	if (!(supported & rt_supported_set_virtual_address_map))
		skip_va_map = 1;
}

void install_memreserve_table()
{
	memreserve_entry *entry;
	// Pool memory arrives with undefined contents, so the entry is zeroed before it is published;
	// once installed, it stays allocated for the table's reader.
	if (boot_services()->allocate_pool(efi_loader_data, sizeof *entry, (void **)&entry) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
		return;
	}
	*entry = {};
	if (boot_services()->install_configuration_table(&memreserve_entry_guid, entry) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
		// Unpublished, the entry has no reader.
		boot_services()->free_pool(entry);
	}
}

} // namespace

uint32_t initrd_hard_limit(uint32_t image_addr)
{
	// The mask clears the low 22 bits: 0x40208000 gives base 0x40000000 and limit 0x60000000. The
	// comparison comes before the addition, so that a base of 0xe0000000 yields 0xffffffff instead
	// of wrapping to 0.
	uint32_t base = image_addr & ~(initrd_window_alignment - 1);
	return base > 0xffffffff - initrd_window ? 0xffffffff : base + initrd_window;
}

// On success the caller owns the pool block in *cmdline and must free it; on failure the line is
// already released and *cmdline is left unset.
efi_status fetch_and_parse_cmdline(efi_loaded_image_protocol *loaded_image, char **cmdline)
{
	uint32_t size;
	char *line = convert_load_options(loaded_image, &size);
	if (!line) {
		stub_log(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
		return efi_out_of_resources;
	}
	efi_status status = efi_success;
	if (line[0] == 0)
		status = parse_boot_options(builtin_cmdline);
	if (status == efi_success)
		status = parse_boot_options(line);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to parse options\n");
		boot_services()->free_pool(line);
		return status;
	}
	*cmdline = line;
	return efi_success;
}

efi_status run_boot_sequence(efi_handle image_handle, efi_loaded_image_protocol *loaded_image, uint32_t image_addr,
			     const char *cmdline)
{
	// Comes first so that a processor without LPAE is refused before the other steps do any work.
	efi_status status = record_entry_cpu_mode();
	if (status != efi_success)
		return status;
	framebuffer_info *framebuffer = describe_framebuffer();
	save_tpm_event_log();
	obtain_initrd(loaded_image, 0xffffffff, initrd_hard_limit(image_addr), nullptr);
	install_random_seed_table();
	// skip_va_map has to be settled before build_va_map reads it during the exit.
	apply_runtime_properties();
	install_memreserve_table();
	status = leave_firmware(image_handle, loaded_image, image_addr, cmdline);
	free_framebuffer_info(framebuffer);
	return status;
}

extern "C" efi_status EFIAPI uefi_image_entry(efi_handle image_handle, efi_system_table *table)
{
	system_table = table;
	// The 64-bit signature is compared as two 32-bit halves, the low one first as little-endian
	// memory holds it.
	const uint32_t *signature = (const uint32_t *)&table->header.signature;
	if (signature[0] != efi_system_table_signature_low || signature[1] != efi_system_table_signature_high)
		return efi_invalid_parameter;

	efi_loaded_image_protocol *loaded_image;
	efi_status status = boot_services()->handle_protocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (void **)&loaded_image);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
		return status;
	}
	char *cmdline;
	status = fetch_and_parse_cmdline(loaded_image, &cmdline);
	if (status != efi_success)
		return status;
	stub_log(LOG_INFO "Booting Vetra Kernel...\n");

	uint32_t image_addr, reserve_addr, reserve_length;
	status = place_decompressed_kernel(&image_addr, &reserve_addr, &reserve_length);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to relocate kernel\n");
		boot_services()->free_pool(cmdline);
		return status;
	}
	status = run_boot_sequence(image_handle, loaded_image, image_addr, cmdline);
	// Back at the firmware: neither the reservation nor the line has a
	// user any more.
	free_pages_sized(reserve_length, reserve_addr);
	boot_services()->free_pool(cmdline);
	return status;
}
