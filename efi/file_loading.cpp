// Every value of the option names one file, by a device path in text form or
// by a path on the stub's own volume. The files go back to back into one
// block of pages, made anew (whole, the earlier bytes copied) only when the
// running total needs a further page.
#include "efi/file_loading.h"

#include "efi/c_routines.h"
#include "efi/memory_services.h"
#include "efi/options.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

efi_device_path_from_text_protocol *device_path_from_text_cache;

namespace {

constexpr uint32_t name_units = 256;
// The path is built in the name area and always keeps its terminator.
constexpr uint32_t max_path_units = name_units - 1;
constexpr uint32_t largest_total = 0xffffffff;
constexpr uint32_t device_path_header_bytes = sizeof(efi_device_path);

// GetInfo's answer. Until it is read, the name area holds the path of the
// file being opened.
struct file_info_buffer {
	efi_file_info info;
	char16_t name[name_units];
};
static_assert(sizeof(file_info_buffer) == 592, "file information buffer");

// The UTF-16 text still to scan, read byte by byte: the firmware's load
// options need not be aligned.
struct option_text {
	const uint8_t *bytes;
	uint32_t units;
};

// The block holding the files loaded so far; there is one once total > 0.
struct load_buffer {
	uint32_t address;
	uint32_t total;
};

struct address_limits {
	uint32_t soft;
	uint32_t hard;
};

char16_t unit_at(const option_text &text, uint32_t index)
{
	return (char16_t)(text.bytes[2 * index] | text.bytes[2 * index + 1] << 8);
}

// The first occurrence with at least one unit of text behind it; *behind
// receives the index of that unit.
bool find_option(const option_text &text, const char16_t *option, uint32_t option_bytes, uint32_t *behind)
{
	uint32_t option_units = option_bytes / 2;
	for (uint32_t k = 0; k + option_units < text.units; k++) {
		if (memcmp(text.bytes + 2 * k, option, option_bytes) == 0) {
			*behind = k + option_units;
			return true;
		}
	}
	return false;
}

// Copies the value at `index` into the path: leading separators dropped,
// then up to 255 units that end at NUL, space or line feed (consumed, not
// copied). Returns the index right behind what was consumed.
uint32_t take_value(const option_text &text, uint32_t index, char16_t *path)
{
	while (index < text.units && (unit_at(text, index) == u'\\' || unit_at(text, index) == u'/'))
		index++;
	uint32_t length = 0;
	while (length < max_path_units && index < text.units) {
		char16_t unit = unit_at(text, index++);
		if (unit == 0 || unit == u' ' || unit == u'\n')
			break;
		path[length++] = unit;
	}
	path[length] = 0;
	return index;
}

// The name of a file-path node, cut to the name area and terminated there
// even when the node carries no NUL of its own.
void copy_node_name(const efi_device_path *node, char16_t *path)
{
	uint32_t length = node->length[0] | node->length[1] << 8;
	uint32_t bytes = length > device_path_header_bytes ? length - device_path_header_bytes : 0;
	if (bytes > sizeof(char16_t) * name_units)
		bytes = sizeof(char16_t) * name_units;
	memcpy(path, node + 1, bytes);
	uint32_t units = bytes / sizeof(char16_t);
	path[units < max_path_units ? units : max_path_units] = 0;
}

efi_status open_volume(efi_simple_file_system_protocol *fs, efi_file_protocol **volume)
{
	efi_status status = fs->open_volume(fs, volume);
	if (status != efi_success)
		stub_log(LOG_ERROR "ERROR: Failed to open volume\n");
	return status;
}

// Opens the volume that the path names as a device path in text form and
// leaves the node's file name in the path. EFI_UNSUPPORTED (no converter)
// and EFI_NOT_FOUND (no volume in the path) send the caller to its own
// volume.
efi_status open_named_volume(char16_t *path, efi_file_protocol **volume)
{
	if (!device_path_from_text_cache) {
		void *found;
		if (boot_services()->locate_protocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &found) != efi_success)
			return efi_unsupported;
		device_path_from_text_cache = (efi_device_path_from_text_protocol *)found;
	}
	efi_device_path *made = device_path_from_text_cache->convert_text_to_device_path(path);
	if (!made)
		return efi_not_found;

	efi_device_path *rest = made;
	efi_handle device;
	efi_simple_file_system_protocol *fs = nullptr;
	efi_status status = efi_not_found;
	if (boot_services()->locate_device_path(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &device) == efi_success &&
	    boot_services()->handle_protocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (void **)&fs) == efi_success) {
		if (rest->type == efi_device_path_media && rest->subtype == efi_device_path_media_file_path) {
			copy_node_name(rest, path);
			status = efi_success;
		} else {
			stub_log(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", rest->type,
				 rest->subtype);
			status = efi_load_error;
		}
	}
	boot_services()->free_pool(made);
	if (status != efi_success)
		return status;
	return open_volume(fs, volume);
}

efi_status open_own_volume(efi_loaded_image_protocol *loaded_image, efi_file_protocol **volume)
{
	efi_simple_file_system_protocol *fs;
	efi_status status =
		boot_services()->handle_protocol(loaded_image->device_handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (void **)&fs);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
		return status;
	}
	return open_volume(fs, volume);
}

// Below the soft limit when it is the lower one, and below the hard limit
// only when the soft one has no room left.
efi_status alloc_within_limits(uint32_t size, uint32_t *address, address_limits limits)
{
	if (limits.soft < limits.hard) {
		efi_status status = alloc_pages_below(size, address, limits.soft);
		if (status != efi_out_of_resources)
			return status;
	}
	return alloc_pages_below(size, address, limits.hard);
}

// A new block for `new_total` bytes that starts with the bytes loaded so
// far; the earlier block is released.
efi_status remake_buffer(load_buffer *buffer, uint32_t new_total, address_limits limits)
{
	uint32_t address;
	efi_status status = alloc_within_limits(new_total, &address, limits);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
		return status;
	}
	if (buffer->total) {
		memcpy((void *)(uintptr_t)address, (const void *)(uintptr_t)buffer->address, buffer->total);
		free_pages_sized(buffer->total, buffer->address);
	}
	buffer->address = address;
	return efi_success;
}

// Appends the open file to the buffer. Once the buffer holds room for the
// file, its total counts the file, so that a failed read releases it whole.
efi_status append_file(efi_file_protocol *file, file_info_buffer *info, load_buffer *buffer, address_limits limits)
{
	efi_uintn info_size = sizeof *info;
	efi_status status = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, info);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to get file info\n");
		return status;
	}
	if (info->info.file_size > largest_total - buffer->total) {
		stub_log(LOG_ERROR "ERROR: Files do not fit below 4 GiB\n");
		return efi_out_of_resources;
	}
	uint32_t missing = (uint32_t)info->info.file_size;
	uint32_t new_total = buffer->total + missing;
	if (pages_for(new_total) > pages_for(buffer->total)) {
		status = remake_buffer(buffer, new_total, limits);
		if (status != efi_success)
			return status;
	}
	uint8_t *destination = (uint8_t *)(uintptr_t)buffer->address + buffer->total;
	buffer->total = new_total;
	while (missing) {
		efi_uintn count = missing;
		status = file->read(file, &count, destination);
		if (status != efi_success) {
			stub_log(LOG_ERROR "ERROR: Failed to read file\n");
			return status;
		}
		// A file shorter than its reported size would never finish.
		if (count == 0) {
			stub_log(LOG_ERROR "ERROR: File ended before its reported size\n");
			return efi_load_error;
		}
		destination += count;
		missing -= (uint32_t)count;
	}
	return efi_success;
}

// Loads the file whose path is in the name area; the file and its volume are
// closed again (the file first) whatever the outcome.
efi_status load_file(efi_loaded_image_protocol *loaded_image, file_info_buffer *info, load_buffer *buffer,
		     address_limits limits)
{
	efi_file_protocol *volume;
	efi_status status = open_named_volume(info->name, &volume);
	if (status == efi_not_found || status == efi_unsupported)
		status = open_own_volume(loaded_image, &volume);
	if (status != efi_success)
		return status;

	for (char16_t *unit = info->name; *unit; unit++)
		if (*unit == u'/')
			*unit = u'\\';
	efi_file_protocol *file;
	status = volume->open(volume, &file, info->name, efi_file_mode_read, 0);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to open file: %ls\n", info->name);
	} else {
		status = append_file(file, info, buffer, limits);
		file->close(file);
	}
	volume->close(volume);
	return status;
}

} // namespace

efi_status load_files_from_option(efi_loaded_image_protocol *loaded_image, const char16_t *option,
				  int32_t option_bytes, uint32_t soft_limit, uint32_t hard_limit,
				  uint32_t *load_addr, uint32_t *load_size)
{
	if (!load_addr || !load_size)
		return efi_invalid_parameter;
	const void *options = loaded_image->load_options;
	uint32_t options_size = loaded_image->load_options_size;
	load_options_hook(&options, &options_size);
	// Options without a text, whatever size they claim, hold no file names.
	option_text text = {(const uint8_t *)options, options ? options_size / 2 : 0};

	address_limits limits = {soft_limit, hard_limit};
	load_buffer buffer = {0, 0};
	file_info_buffer info;
	uint32_t index;
	while (find_option(text, option, (uint32_t)option_bytes, &index)) {
		uint32_t behind = take_value(text, index, info.name);
		text.bytes += 2 * behind;
		text.units -= behind;
		efi_status status = load_file(loaded_image, &info, &buffer, limits);
		if (status != efi_success) {
			free_pages_sized(buffer.total, buffer.address);
			return status;
		}
	}
	*load_addr = buffer.address;
	*load_size = buffer.total;
	return buffer.total ? efi_success : efi_not_ready;
}
