/*
 * Turns the request in video_request into a mode number and switches the adapter when that number
 * differs from the current one. set_requested_mode asks target_mode, which picks a chooser by the
 * request's kind. A chooser that finds nothing suitable returns the current number, so a failure
 * ends without a SetMode. Queried modes pass through query_mode, while the current mode is read
 * from the adapter's own record. The option text must be parsed first, since a kind of
 * request_none ends the work at once.
 */
#include "efi/video_mode.h"

#include "efi/console.h"
#include "efi/key_wait.h"
#include "efi/pixel_format.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/video_options.h"

namespace {

// In microseconds, 10000000 / 1000000 = 10 seconds; the two messages that state the wait spell out
// this figure and must change with it.
constexpr uint32_t list_wait_microseconds = 10000000;

using mode_information = efi_graphics_output_mode_information;

// A copy of QueryMode's record, which is freed at once.
efi_status query_mode(efi_graphics_output_protocol *adapter, uint32_t number, mode_information *info)
{
	efi_uintn size;
	mode_information *queried;
	efi_status status = adapter->query_mode(adapter, number, &size, &queried);
	if (status != efi_success)
		return status;
	*info = *queried;
	// QueryMode allocates the record and leaves it to the caller to free; the copy has to come
	// first, and a failed query returned above with nothing to free.
	system_table->boot_services->free_pool(queried);
	return efi_success;
}

// Whether a scan for a better mode looks at mode `number`: not the
// current one, and only one that can be queried and has a frame buffer.
bool scan_candidate(efi_graphics_output_protocol *adapter, uint32_t number, mode_information *info)
{
	// The order matters: info is filled only by a successful query, so its pixel format may be
	// read only after that.
	return number != adapter->mode->mode && query_mode(adapter, number, info) == efi_success &&
	       pixel_format_usable(info->pixel_format);
}

uint32_t numbered_mode(efi_graphics_output_protocol *adapter)
{
	const efi_graphics_output_protocol_mode *mode = adapter->mode;
	uint32_t number = video_request.mode_or_width;
	// The mode already in force is accepted without a query or a pixel format check, as nothing
	// will be set.
	if (number == mode->mode)
		return number;
	// Numbers run from 0 to max_mode - 1: with max_mode 3, request 2 goes on to the query and 3 is
	// refused.
	if (number >= mode->max_mode) {
		stub_log(LOG_ERROR "ERROR: Requested mode is invalid\n");
		return mode->mode;
	}
	mode_information info;
	if (query_mode(adapter, number, &info) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Couldn't get mode information\n");
		return mode->mode;
	}
	if (!pixel_format_usable(info.pixel_format)) {
		stub_log(LOG_ERROR "ERROR: Invalid PixelFormat\n");
		return mode->mode;
	}
	return number;
}

// Width and height must be equal, while format and depth count only when given. "1024x768-32"
// leaves the format at -1 and takes any 32-bit mode; "1024x768-bgr" leaves the depth at 0 and
// tests the format alone.
bool matches_resolution(const mode_information &info)
{
	const video_request_record &request = video_request;
	return info.horizontal_resolution == request.mode_or_width && info.vertical_resolution == request.height &&
	       (request.pixel_format < 0 || request.pixel_format == (int32_t)info.pixel_format) &&
	       (request.depth == 0 || request.depth == mode_bits_per_pixel(info.pixel_format, info.pixel_information));
}

// The current mode when it matches, else the lowest-numbered match.
uint32_t resolution_mode(efi_graphics_output_protocol *adapter)
{
	const efi_graphics_output_protocol_mode *mode = adapter->mode;
	// Tested before the scan, so a fitting current mode stays even when a lower-numbered one fits
	// too.
	if (matches_resolution(*mode->info))
		return mode->mode;
	mode_information info;
	for (uint32_t number = 0; number < mode->max_mode; number++)
		if (scan_candidate(adapter, number, &info) && matches_resolution(info))
			return number;
	stub_log(LOG_ERROR "ERROR: Couldn't find requested mode\n");
	return mode->mode;
}

// The largest area wins, more bits per pixel decide between equal areas,
// and a full tie keeps the current mode, else the lowest-numbered one.
uint32_t largest_mode(efi_graphics_output_protocol *adapter)
{
	const efi_graphics_output_protocol_mode *mode = adapter->mode;
	const mode_information *current = mode->info;
	uint32_t best = mode->mode;
	// The product is kept in 32 bits, enough for 65535 x 65535 = 4294836225.
	uint32_t best_area = current->horizontal_resolution * current->vertical_resolution;
	uint32_t best_bits = mode_bits_per_pixel(current->pixel_format, current->pixel_information);
	mode_information info;
	for (uint32_t number = 0; number < mode->max_mode; number++) {
		if (!scan_candidate(adapter, number, &info))
			continue;
		uint32_t area = info.horizontal_resolution * info.vertical_resolution;
		uint32_t bits = mode_bits_per_pixel(info.pixel_format, info.pixel_information);
		// From 800x600 (480000), a 1024x768 mode (786432) at 24 bits wins, then one of equal area
		// at 32 bits replaces it. A further one at 32 bits does not, because both comparisons are
		// strict.
		if (area > best_area || (area == best_area && bits > best_bits)) {
			best = number;
			best_area = area;
			best_bits = bits;
		}
	}
	return best;
}

const char *format_name(uint32_t pixel_format)
{
	switch (pixel_format) {
	case pixel_red_green_blue_reserved_8bit:
		return "rgb";
	case pixel_blue_green_red_reserved_8bit:
		return "bgr";
	case pixel_bit_mask:
		return "";
	case pixel_blt_only:
		return "blt";
	// Values outside the four known ones still yield a string, as the caller prints the result
	// with %s.
	default:
		return "xxx";
	}
}

void wait_after_list()
{
	efi_input_key key;
	efi_status status = wait_for_key_or_timeout(list_wait_microseconds, &key);
	// A timeout is as normal an end as a key. Any other status means the wait itself failed, so
	// the stall below keeps the list on the screen for the same time.
	if (status == efi_success || status == efi_timeout)
		return;
	stub_log(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
	system_table->boot_services->stall(list_wait_microseconds);
}

// Bit-mask modes show their bits per pixel after the "-"; the others
// their format's name, the number printing nothing for 0.
void list_modes(efi_graphics_output_protocol *adapter)
{
	const efi_graphics_output_protocol_mode *mode = adapter->mode;
	stub_log("Available graphics modes are 0-%u\n", mode->max_mode - 1);
	console_out_utf8("  * = current mode\n  - = unusable mode\n");
	mode_information info;
	for (uint32_t number = 0; number < mode->max_mode; number++) {
		if (query_mode(adapter, number, &info) != efi_success)
			continue;
		uint8_t bits = info.pixel_format == pixel_bit_mask
				       ? (uint8_t)mode_bits_per_pixel(info.pixel_format, info.pixel_information)
				       : 0;
		// Resolution and suffix have the form the option parser reads, so "1024x768-bgr" or a
		// bit-mask mode's "800x600-16" can be typed back as a request; "blt" and "xxx" are not
		// accepted there.
		stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == mode->mode ? '*' : ' ',
			 pixel_format_usable(info.pixel_format) ? ' ' : '-', info.horizontal_resolution,
			 info.vertical_resolution, format_name(info.pixel_format), bits);
	}
	console_out_utf8("\nPress any key to continue (or wait 10 seconds)\n");
	wait_after_list();
}

uint32_t target_mode(efi_graphics_output_protocol *adapter)
{
	switch (video_request.kind) {
	case request_mode:
		return numbered_mode(adapter);
	case request_resolution:
		return resolution_mode(adapter);
	case request_auto:
		return largest_mode(adapter);
	case request_list:
		list_modes(adapter);
		// Leaves the switch for the shared return of the current number, so listing never changes
		// the mode.
		break;
	}
	return adapter->mode->mode;
}

} // namespace

void set_requested_mode(efi_graphics_output_protocol *adapter)
{
	if (video_request.kind == request_none)
		return;
	uint32_t target = target_mode(adapter);
	// SetMode clears the screen even for the mode in force, so an equal number skips the call.
	if (target != adapter->mode->mode && adapter->set_mode(adapter, target) != efi_success)
		stub_log(LOG_ERROR "ERROR: Failed to set requested mode\n");
}
