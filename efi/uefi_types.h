// The project's own definitions of the UEFI types the EFI stub uses, laid
// out as the firmware of 32-bit ARM lays them out: pointers and UINTN are
// 4 bytes, UINT64 fields are 8-byte aligned, and calls follow the AAPCS.
// The host tests compile the same records with the host's pointer size.
#pragma once

#include <stdint.h>

#if defined(__arm__)
#define EFIAPI __attribute__((pcs("aapcs")))
#else
#define EFIAPI
#endif

using efi_uintn = uintptr_t;
using efi_handle = void *;

// On 32-bit ARM a status is a UINTN: 32 bits with the error bit on top.
using efi_status = uint32_t;

constexpr efi_status efi_error_bit = 0x80000000;
constexpr efi_status efi_success = 0;
constexpr efi_status efi_load_error = efi_error_bit | 1;
constexpr efi_status efi_invalid_parameter = efi_error_bit | 2;
constexpr efi_status efi_unsupported = efi_error_bit | 3;
constexpr efi_status efi_buffer_too_small = efi_error_bit | 5;
constexpr efi_status efi_not_ready = efi_error_bit | 6;
constexpr efi_status efi_device_error = efi_error_bit | 7;
constexpr efi_status efi_out_of_resources = efi_error_bit | 9;
constexpr efi_status efi_not_found = efi_error_bit | 14;
constexpr efi_status efi_timeout = efi_error_bit | 18;

struct efi_table_header {
	uint64_t signature;
	uint32_t revision;
	uint32_t header_size;
	uint32_t crc32;
	uint32_t reserved;
};

struct efi_simple_text_output_protocol;

using efi_text_string = efi_status(EFIAPI *)(efi_simple_text_output_protocol *self, const char16_t *text);

// Only OutputString is called; the other members hold their places.
struct efi_simple_text_output_protocol {
	void *reset;
	efi_text_string output_string;
	void *test_string;
	void *query_mode;
	void *set_mode;
	void *set_attribute;
	void *clear_screen;
	void *set_cursor_position;
	void *enable_cursor;
	void *mode;
};

struct efi_boot_services;
struct efi_runtime_services;
struct efi_configuration_table;

struct efi_system_table {
	efi_table_header header;
	const char16_t *firmware_vendor;
	uint32_t firmware_revision;
	efi_handle console_in_handle;
	void *con_in;
	efi_handle console_out_handle;
	efi_simple_text_output_protocol *con_out;
	efi_handle standard_error_handle;
	efi_simple_text_output_protocol *std_err;
	efi_runtime_services *runtime_services;
	efi_boot_services *boot_services;
	efi_uintn number_of_table_entries;
	efi_configuration_table *configuration_table;
};

#if defined(__arm__)
static_assert(sizeof(void *) == 4 && sizeof(efi_uintn) == 4, "32-bit ARM layout");
static_assert(__builtin_offsetof(efi_simple_text_output_protocol, output_string) == 4, "OutputString");
static_assert(__builtin_offsetof(efi_system_table, con_out) == 44, "ConOut");
static_assert(__builtin_offsetof(efi_system_table, boot_services) == 60, "BootServices");
static_assert(__builtin_offsetof(efi_system_table, configuration_table) == 68, "ConfigurationTable");
static_assert(sizeof(efi_system_table) == 72, "system table size");
#endif
