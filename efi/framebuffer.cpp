/*
 * Publishes a description of the firmware's graphics frame buffer as a configuration table and
 * fills it from the display mode in force. alloc_framebuffer_info has to run first, since
 * configure_framebuffer writes into the record it returns; the table entry points at that same
 * memory, so values filled in later need no second installation. configure_framebuffer lists the
 * handles, picks one adapter, lets the requested mode be set and only then copies the mode's data.
 * free_framebuffer_info takes back both the entry and the memory.
 */
#include "efi/framebuffer.h"

#include "efi/pixel_format.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"
#include "efi/video_mode.h"

namespace {

constexpr uint8_t eight_bits = 8;

// The first usable adapter that drives the console, else the first usable
// one; null when none has a mode with a frame buffer.
efi_graphics_output_protocol *choose_adapter(const efi_handle *handles, efi_uintn count, const efi_guid *protocol)
{
	efi_graphics_output_protocol *first = nullptr;
	for (efi_uintn i = 0; i < count; i++) {
		efi_graphics_output_protocol *adapter;
		if (boot_services()->handle_protocol(handles[i], protocol, (void **)&adapter) != efi_success ||
		    !pixel_format_usable(adapter->mode->info->pixel_format))
			continue;
		// Only the presence of this protocol on the handle counts; the pointer is not used. With
		// adapters A and B both usable and only B driving the console, A is remembered but B is
		// returned.
		void *console;
		if (boot_services()->handle_protocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == efi_success)
			return adapter;
		if (!first)
			first = adapter;
	}
	return first;
}

void fill_channels(framebuffer_info *record, const efi_graphics_output_mode_information *info)
{
	if (info->pixel_format == pixel_bit_mask) {
		const efi_pixel_bitmask &masks = info->pixel_information;
		mask_position_and_width(masks.red_mask, &record->red_shift, &record->red_width);
		mask_position_and_width(masks.green_mask, &record->green_shift, &record->green_width);
		mask_position_and_width(masks.blue_mask, &record->blue_shift, &record->blue_width);
		mask_position_and_width(masks.reserved_mask, &record->spare_shift, &record->spare_width);
		uint16_t bits = (uint16_t)(record->red_width + record->green_width + record->blue_width +
					   record->spare_width);
		record->bits_per_pixel = bits;
		// Widths of 5, 6, 5 and 0 give 16 bits a pixel, so 800 pixels a scan line take 1600 bytes.
		// The product is 64-bit so that it cannot overflow before the division.
		record->bytes_per_line = (uint16_t)((uint64_t)info->pixels_per_scan_line * bits / 8);
		return;
	}
	// Eight bits per colour: red and blue trade places between the two
	// orders, and every format but red-green-blue reads as blue-green-red.
	bool red_first = info->pixel_format == pixel_red_green_blue_reserved_8bit;
	record->red_width = record->green_width = record->blue_width = record->spare_width = eight_bits;
	record->red_shift = red_first ? 0 : 16;
	record->green_shift = 8;
	record->blue_shift = red_first ? 16 : 0;
	record->spare_shift = 24;
	record->bits_per_pixel = 32;
	record->bytes_per_line = (uint16_t)(info->pixels_per_scan_line * 4);
}

// From the mode in force; FrameBufferSize is not read, the size follows
// from the line length and the height.
void fill_record(framebuffer_info *record, const efi_graphics_output_protocol_mode *mode)
{
	const efi_graphics_output_mode_information *info = mode->info;
	record->display_type = display_type_firmware_framebuffer;
	record->screen_width = (uint16_t)info->horizontal_resolution;
	record->screen_height = (uint16_t)info->vertical_resolution;
	record->base_low = (uint32_t)mode->frame_buffer_base;
	record->base_high = (uint32_t)(mode->frame_buffer_base >> 32);
	record->buffer_count = 1;
	fill_channels(record, info);
	// Needs the line length that fill_channels has just stored: 4096 bytes by 768 lines gives
	// 3145728.
	record->byte_size = (uint32_t)record->bytes_per_line * record->screen_height;
	record->info_flags = framebuffer_described | (record->base_high ? framebuffer_base_above_4g : 0);
}

} // namespace

framebuffer_info *alloc_framebuffer_info()
{
	framebuffer_info *record;
	if (boot_services()->allocate_pool(efi_acpi_reclaim_memory, sizeof *record, (void **)&record) != efi_success)
		return nullptr;
	*record = {};
	if (boot_services()->install_configuration_table(&framebuffer_info_guid, record) != efi_success) {
		boot_services()->free_pool(record);
		return nullptr;
	}
	return record;
}

efi_status configure_framebuffer(framebuffer_info *record, const efi_guid *protocol, efi_uintn handles_size)
{
	efi_handle *handles;
	efi_status status = boot_services()->allocate_pool(efi_loader_data, handles_size, (void **)&handles);
	if (status != efi_success)
		return status;
	// handles_size goes in as the buffer's capacity and comes back as the bytes written, so the
	// division below counts the handles really returned.
	status = boot_services()->locate_handle(efi_by_protocol, protocol, nullptr, &handles_size, handles);
	if (status == efi_success) {
		efi_graphics_output_protocol *adapter = choose_adapter(handles, handles_size / sizeof *handles, protocol);
		if (adapter) {
			set_requested_mode(adapter);
			fill_record(record, adapter->mode);
		} else {
			status = efi_not_found;
		}
	}
	boot_services()->free_pool(handles);
	return status;
}

void free_framebuffer_info(framebuffer_info *record)
{
	if (!record)
		return;
	// A null table removes the entry. This comes before the free so that the firmware's list does
	// not point at released memory.
	boot_services()->install_configuration_table(&framebuffer_info_guid, nullptr);
	boot_services()->free_pool(record);
}
