/*
 * Reserves the fixed area the kernel is unpacked into: it checks that the kernel fits, takes a
 * larger block of pages, finds the aligned position inside it and gives back the pages on either
 * side. The outputs are written only on success.
 */
#include "efi/kernel_placement.h"

#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"

namespace {

// 32 MiB of reservation plus 2 MiB of slack, enough to reach an aligned position from any
// page-aligned start.
constexpr uint32_t block_size = 0x2200000;
constexpr uint32_t two_mib = 0x200000;

uint32_t unpacked_kernel_size()
{
	const uint8_t *b = payload_size_word;
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

} // namespace

efi_status place_decompressed_kernel(uint32_t *image_addr, uint32_t *reserve_addr, uint32_t *reserve_length)
{
	// A kernel whose bytes or zero-initialised area pass the reservation
	// would be unpacked, or cleared, over memory the firmware still owns:
	// refuse it before anything is taken.
	uint64_t kernel_size = (uint64_t)unpacked_kernel_size() + kernel_bss_size;
	if (kernel_size > kernel_room) {
		uint32_t shown = kernel_size > 0xffffffff ? 0xffffffff : (uint32_t)kernel_size;
		stub_log(LOG_ERROR "ERROR: Kernel of %u bytes does not fit in the %u bytes reserved for it\n", shown,
			 kernel_room);
		return efi_load_error;
	}

	uint32_t base;
	efi_status status = alloc_pages_lowest_fit(block_size, efi_page_size, &base, 0);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
		return status;
	}

	uint32_t off = base & (two_mib - 1);
	uint32_t kernel_base = base - off;
	// A base of 0x40005000 has off 0x5000, past 0x3000, so kernel_base moves up to 0x40200000 and
	// the reservation starts at 0x40203000.
	if (off > reserve_offset) {
		kernel_base += two_mib;
		stub_log(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", base, kernel_base);
	}
	uint32_t reserve = kernel_base + reserve_offset;
	efi_boot_services *boot = system_table->boot_services;
	if (reserve > base)
		boot->free_pages(base, (reserve - base) / efi_page_size);
	uint32_t kept_end = reserve + reserve_length_bytes;
	// At least one page is left over here for every page-aligned base, so this call needs no check
	// like the one above.
	boot->free_pages(kept_end, (base + block_size - kept_end) / efi_page_size);

	*image_addr = kernel_base + kernel_ram_offset;
	*reserve_addr = reserve;
	*reserve_length = reserve_length_bytes;
	stub_log(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr, *reserve_addr);
	return efi_success;
}
