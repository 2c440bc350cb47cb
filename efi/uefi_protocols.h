// The UEFI protocols the EFI stub calls, in the member order the firmware
// lays them out. Members the stub never calls keep their places as plain
// pointers.
#pragma once

#include "efi/uefi_types.h"

// Simple File System and File.
struct efi_file_protocol {
	// Being 64 bits wide, this puts open at offset 8 on 32-bit ARM rather than at 4, where the
	// protocols that start with a pointer have their second member.
	uint64_t revision;
	// On success *new_handle is a separate handle that needs its own close; closing self does not
	// close it.
	efi_status(EFIAPI *open)(efi_file_protocol *self, efi_file_protocol **new_handle, const char16_t *file_name,
				 uint64_t open_mode, uint64_t attributes);
	efi_status(EFIAPI *close)(efi_file_protocol *self);
	void *delete_file;
	// *buffer_size is the capacity going in and the bytes delivered coming out, so it must be set
	// again before another read. Success with 0 bytes means the end of the file.
	efi_status(EFIAPI *read)(efi_file_protocol *self, efi_uintn *buffer_size, void *buffer);
	void *write;
	void *get_position;
	void *set_position;
	// The file name makes the answer variable in length: a buffer that is too small gets
	// efi_buffer_too_small, with the needed byte count in *buffer_size.
	efi_status(EFIAPI *get_info)(efi_file_protocol *self, const efi_guid *information_type, efi_uintn *buffer_size,
				     void *buffer);
	void *set_info;
	void *flush;
};

struct efi_simple_file_system_protocol {
	uint64_t revision;
	efi_status(EFIAPI *open_volume)(efi_simple_file_system_protocol *self, efi_file_protocol **root);
};

constexpr uint64_t efi_file_mode_read = 1;

// The fixed part of EFI_FILE_INFO; the file name follows it.
struct efi_file_info {
	// The size of this record including the name behind it, not the size of the file, which is
	// file_size.
	uint64_t size;
	uint64_t file_size;
	uint64_t physical_size;
	// The three times stay raw bytes because nothing here looks inside them. They fill offsets 24
	// to 71, so attribute lands at 72 and the fixed part is 80 bytes.
	uint8_t create_time[16];
	uint8_t last_access_time[16];
	uint8_t modification_time[16];
	uint64_t attribute;
};

// Device Path From Text.
struct efi_device_path_from_text_protocol {
	void *convert_text_to_device_node;
	// The firmware allocates the returned path from pool and leaves it to the caller to free; a
	// null result means the conversion failed.
	efi_device_path *(EFIAPI *convert_text_to_device_path)(const char16_t *text);
};

// Load File 2.
struct efi_load_file2_protocol {
	// A null buffer or too small a *buffer_size yields efi_buffer_too_small and the needed size,
	// so a caller can ask first, allocate, then load.
	efi_status(EFIAPI *load_file)(efi_load_file2_protocol *self, efi_device_path *file_path, uint8_t boot_policy,
				      efi_uintn *buffer_size, void *buffer);
};

// RNG.
struct efi_rng_protocol {
	void *get_info;
	// A null algorithm selects the firmware's default. read_rng depends on efi_unsupported for an
	// algorithm the firmware lacks: it is the one status that makes it try again with null.
	efi_status(EFIAPI *get_rng)(efi_rng_protocol *self, const efi_guid *algorithm, efi_uintn length,
				    uint8_t *value);
};

// TCG2: the event handed to HashLogExtendEvent is a packed record (built
// byte by byte by the stub), hence a byte pointer here.
constexpr uint32_t efi_tcg2_event_log_format_tcg_1_2 = 1;
// save_tpm_event_log asks for this format first and falls back to format 1. The number also
// decides how records are sized, since format 2 records carry a variable list of digests.
constexpr uint32_t efi_tcg2_event_log_format_tcg_2 = 2;

struct efi_tcg2_protocol {
	void *get_capability;
	// *event_log_last_entry is the address where the last record starts, not the end of the log.
	// With a log at 0x1000 and a last entry at 0x1400 of 0x60 bytes, the log is 0x460 bytes long,
	// which is why log_size_of has to size that record.
	efi_status(EFIAPI *get_event_log)(efi_tcg2_protocol *self, uint32_t event_log_format,
					  efi_physical_address *event_log_location,
					  efi_physical_address *event_log_last_entry, uint8_t *event_log_truncated);
	// On 32-bit ARM self takes r0, flags skips r1 for r2 and r3, and the rest goes on the stack:
	// data_to_hash at 0, data_to_hash_len at 8, event at 16. Declaring one of the 64-bit
	// parameters as 32 bits would shift those after it.
	efi_status(EFIAPI *hash_log_extend_event)(efi_tcg2_protocol *self, uint64_t flags,
						  efi_physical_address data_to_hash, uint64_t data_to_hash_len,
						  const uint8_t *event);
	void *submit_command;
	void *get_active_pcr_banks;
	void *set_active_pcr_banks;
	void *get_result_of_set_active_pcr_banks;
};

// Graphics Output.
constexpr uint32_t pixel_red_green_blue_reserved_8bit = 0;
constexpr uint32_t pixel_blue_green_red_reserved_8bit = 1;
// Only with this format do the masks in pixel_information describe the pixels; the two 8-bit
// formats fix the colour positions themselves.
constexpr uint32_t pixel_bit_mask = 2;
// There is no frame buffer the CPU can write to in this format, so frame_buffer_base must not be
// used.
constexpr uint32_t pixel_blt_only = 3;

struct efi_pixel_bitmask {
	uint32_t red_mask;
	uint32_t green_mask;
	uint32_t blue_mask;
	uint32_t reserved_mask;
};

struct efi_graphics_output_mode_information {
	uint32_t version;
	uint32_t horizontal_resolution;
	uint32_t vertical_resolution;
	uint32_t pixel_format;
	efi_pixel_bitmask pixel_information;
	// The distance between rows, which may exceed the visible width. With 1366 visible pixels,
	// 1376 per line and 4 bytes each, the next row starts 5504 bytes on, not 5464.
	uint32_t pixels_per_scan_line;
};

struct efi_graphics_output_protocol_mode {
	// A count: valid mode numbers run from 0 to max_mode - 1.
	uint32_t max_mode;
	uint32_t mode;
	efi_graphics_output_mode_information *info;
	efi_uintn size_of_info;
	efi_physical_address frame_buffer_base;
	efi_uintn frame_buffer_size;
};

struct efi_graphics_output_protocol {
	// *info is allocated by the firmware for this call, and the caller releases it with free_pool.
	efi_status(EFIAPI *query_mode)(efi_graphics_output_protocol *self, uint32_t mode_number, efi_uintn *size_of_info,
				       efi_graphics_output_mode_information **info);
	efi_status(EFIAPI *set_mode)(efi_graphics_output_protocol *self, uint32_t mode_number);
	void *blt;
	// This is the firmware's own record of the current mode. set_mode changes what it holds, so
	// frame buffer values read earlier must be read again afterwards.
	efi_graphics_output_protocol_mode *mode;
};

// PCI I/O: only configuration-space access and the location are used.
constexpr uint32_t efi_pci_io_width_uint16 = 1;

// Declared ahead because the function type below takes a pointer to the structure that in turn
// holds members of that type.
struct efi_pci_io_protocol;

using efi_pci_io_config_access = efi_status(EFIAPI *)(efi_pci_io_protocol *self, uint32_t width, uint32_t offset,
						       efi_uintn count, void *buffer);

struct efi_pci_io_protocol {
	void *poll_mem;
	void *poll_io;
	void *mem_read;
	void *mem_write;
	void *io_read;
	void *io_write;
	// count is in units of width, not bytes: efi_pci_io_width_uint16 with a count of 2 moves 4
	// bytes, starting at the byte offset given.
	efi_pci_io_config_access pci_read;
	efi_pci_io_config_access pci_write;
	void *copy_mem;
	void *map;
	void *unmap;
	void *allocate_buffer;
	void *free_buffer;
	void *flush;
	efi_status(EFIAPI *get_location)(efi_pci_io_protocol *self, efi_uintn *segment, efi_uintn *bus,
					 efi_uintn *device, efi_uintn *function);
	void *attributes;
	void *get_bar_attributes;
	void *set_bar_attributes;
	uint64_t rom_size;
	void *rom_image;
};

// Memory Attribute.
struct efi_memory_attribute_protocol {
	efi_status(EFIAPI *get_memory_attributes)(efi_memory_attribute_protocol *self, efi_physical_address base,
						  uint64_t length, uint64_t *attributes);
	// Adds the given attributes and leaves the others as they are, so it cannot make a region
	// writable or executable again. base and length must be multiples of the page size.
	efi_status(EFIAPI *set_memory_attributes)(efi_memory_attribute_protocol *self, efi_physical_address base,
						  uint64_t length, uint64_t attributes);
	// Removes the given attributes. Code that is to run from pages marked efi_memory_xp needs that
	// bit cleared here; setting efi_memory_ro alone does not make it executable.
	efi_status(EFIAPI *clear_memory_attributes)(efi_memory_attribute_protocol *self, efi_physical_address base,
						    uint64_t length, uint64_t attributes);
};

#if defined(__arm__)
// These offsets hold for 4-byte pointers only, hence the guard. For the file protocol, open at 8
// plus three pointers gives read at 20, and four more give get_info at 36.
static_assert(offsetof(efi_file_protocol, open) == 8, "File Open");
static_assert(offsetof(efi_file_protocol, read) == 20, "File Read");
static_assert(offsetof(efi_file_protocol, get_info) == 36, "File GetInfo");
static_assert(offsetof(efi_simple_file_system_protocol, open_volume) == 8, "OpenVolume");
static_assert(sizeof(efi_file_info) == 80, "fixed part of the file information");
static_assert(offsetof(efi_file_info, file_size) == 8, "FileSize");
static_assert(offsetof(efi_device_path_from_text_protocol, convert_text_to_device_path) == 4,
	      "ConvertTextToDevicePath");
static_assert(offsetof(efi_rng_protocol, get_rng) == 4, "GetRNG");
static_assert(offsetof(efi_tcg2_protocol, get_event_log) == 4, "GetEventLog");
static_assert(offsetof(efi_tcg2_protocol, hash_log_extend_event) == 8, "HashLogExtendEvent");
static_assert(sizeof(efi_graphics_output_mode_information) == 36, "mode information");
static_assert(offsetof(efi_graphics_output_mode_information, pixels_per_scan_line) == 32, "PixelsPerScanLine");
static_assert(offsetof(efi_graphics_output_protocol_mode, info) == 8, "Mode Info");
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_base) == 16, "FrameBufferBase");
static_assert(offsetof(efi_graphics_output_protocol, mode) == 12, "Graphics Output Mode");
// Six pointers come before it, 6 * 4 = 24; dropping an unused one would turn a configuration read
// into a call of its neighbour.
static_assert(offsetof(efi_pci_io_protocol, pci_read) == 24, "Pci.Read");
static_assert(offsetof(efi_pci_io_protocol, pci_write) == 28, "Pci.Write");
static_assert(offsetof(efi_pci_io_protocol, get_location) == 56, "GetLocation");
static_assert(offsetof(efi_memory_attribute_protocol, clear_memory_attributes) == 8, "ClearMemoryAttributes");
#endif
