/*
 * Moves the machine from the firmware to the decompressor: picks a source device tree, builds the
 * kernel's tree from it in fresh pages, exits boot services and hands the runtime services their
 * virtual map. A callback context ties the steps together, carrying the map buffer and the new
 * tree into the exit and the map snapshot and entry count back out. Whatever needs pool or pages
 * must be obtained before the exit. Failures up to and including the exit return a status; after
 * it the code goes on to the jump regardless.
 */
#include "efi/leave_firmware.h"

#include "efi/c_routines.h"
#include "efi/cpu_mode.h"
#include "efi/device_tree.h"
#include "efi/exit_boot.h"
#include "efi/file_loading.h"
#include "efi/handover.h"
#include "efi/memory_services.h"
#include "efi/options.h"
#include "efi/printer.h"
#include "efi/secure_boot.h"
#include "efi/system_table.h"

namespace {

constexpr uint32_t no_limit = 0xffffffff;
constexpr char16_t dtb_option[] = u"dtb=";

// Where the kernel's tree comes from: files named by "dtb=" (owned here),
// the firmware's table (the firmware's), or nothing (an empty tree).
struct tree_source {
	void *address;
	uint32_t size;
	bool from_files;
};

void release(const tree_source &source, const map_callback_context &context)
{
	// A tree from the firmware's table is not owned here, and after a failed load the source is
	// still all zero; both leave this flag false.
	if (source.from_files)
		free_pages_sized(source.size, (uint32_t)(uintptr_t)source.address);
	if (!skip_va_map)
		system_table->boot_services->free_pool(context.va_map);
	stub_log(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
}

// Every runtime region without a virtual address, as after a refused
// SetVirtualAddressMap.
void unmap_runtime_regions(memory_map_snapshot *snapshot)
{
	// Entries are stepped by the reported descriptor size, which may exceed the struct's own.
	efi_uintn count = snapshot->memory_map_size / snapshot->descriptor_size;
	for (efi_uintn i = 0; i < count; i++) {
		efi_memory_descriptor *d = descriptor_at(snapshot->descriptors, snapshot->descriptor_size, i);
		if (d->attribute & efi_memory_runtime)
			d->virtual_start = ~uint64_t{0};
	}
}

} // namespace

efi_status leave_firmware(efi_handle image_handle, efi_loaded_image_protocol *loaded_image, uint32_t image_addr,
			  const char *cmdline)
{
	map_callback_context context = {};
	efi_uintn descriptor_size = 0;
	uint32_t descriptor_version = 0;
	if (!skip_va_map) {
		efi_status status = alloc_va_map_buffer(&context.va_map, &descriptor_size, &descriptor_version,
							&context.va_map_room);
		if (status != efi_success) {
			stub_log(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
			stub_log(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
			return status;
		}
	}

	tree_source source = {};
	// Files are accepted only in this one state; every other result takes the branch that at most
	// warns.
	if (query_secure_boot_state() == secure_boot_off) {
		uint32_t address, size;
		// The array is 10 bytes with its 2-byte NUL, so 8 bytes are passed: the four characters to
		// match.
		efi_status status = load_files_from_option(loaded_image, dtb_option, sizeof dtb_option - 2, no_limit,
							   no_limit, &address, &size);
		// efi_not_ready is not treated as an error: the source stays empty and the firmware's
		// table is tried next.
		if (status == efi_success) {
			source = {(void *)(uintptr_t)address, size, true};
		} else if (status != efi_not_ready) {
			stub_log(LOG_ERROR "ERROR: Failed to load device tree!\n");
			release(source, context);
			return efi_load_error;
		}
	} else if (cmdline && strstr(cmdline, "dtb=")) {
		stub_log(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
	}

	if (source.address) {
		stub_log(LOG_INFO "Using DTB from command line\n");
	} else if ((source.address = find_firmware_fdt(&source.size))) {
		stub_log(LOG_INFO "Using DTB from configuration table\n");
	} else {
		stub_log(LOG_INFO "Generating empty DTB\n");
	}
	stub_log(LOG_INFO "Exiting boot services...\n");

	uint32_t tree_address;
	if (alloc_pages_below(new_tree_size, &tree_address, no_limit) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
		release(source, context);
		return efi_load_error;
	}
	void *tree = (void *)(uintptr_t)tree_address;
	if (!build_new_device_tree(tree, source.address, source.size, cmdline)) {
		stub_log(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
		free_pages_sized(new_tree_size, tree_address);
		release(source, context);
		return efi_load_error;
	}

	context.dtb = tree;
	if (exit_boot_services_with_retry(image_handle, &context, record_memory_map_in_fdt) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Exit boot services failed.\n");
		free_pages_sized(new_tree_size, tree_address);
		release(source, context);
		return efi_load_error;
	}

	// Boot services are gone: nothing may be printed or allocated now.
	if (!skip_va_map) {
		efi_runtime_services *runtime = system_table->runtime_services;
		// An incomplete map is not submitted; it ends in the same fallback as a refused one.
		if (!va_map_complete(&context) ||
		    runtime->set_virtual_address_map(context.va_map_count * descriptor_size, descriptor_size,
						     descriptor_version, context.va_map) != efi_success)
			unmap_runtime_regions(context.snapshot);
	}
	record_exit_cpu_mode();
	// In the flattened tree's header the big-endian word at offset 4 is the total size.
	enter_decompressor(image_addr, tree, load_be32((uint8_t *)tree + 4));
}
