// The project's own definitions of the UEFI types the EFI stub uses, laid
// out as the firmware of 32-bit ARM lays them out: pointers and UINTN are
// 4 bytes, UINT64 fields are 8-byte aligned, and calls follow the AAPCS
// (a 64-bit argument takes an even register pair or an 8-byte-aligned stack
// slot). The host tests compile the same records with the host's pointer
// size; the ARM builds pin every offset the stub relies on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__arm__)
// Fixes the base calling convention for firmware calls even when the rest of the build passes
// floating-point arguments in VFP registers. Elsewhere the macro is empty, so functions use the
// host's own convention.
#define EFIAPI __attribute__((pcs("aapcs")))
#else
#define EFIAPI
#endif

using efi_uintn = uintptr_t;
using efi_handle = void *;
using efi_event = void *;
using efi_physical_address = uint64_t;
using efi_virtual_address = uint64_t;

// On 32-bit ARM a status is a UINTN: 32 bits with the error bit on top.
using efi_status = uint32_t;

// Set in error codes. A nonzero status without it is a warning, which a comparison with
// efi_success also treats as not successful.
constexpr efi_status efi_error_bit = 0x80000000;
constexpr efi_status efi_success = 0;
constexpr efi_status efi_load_error = efi_error_bit | 1;
constexpr efi_status efi_invalid_parameter = efi_error_bit | 2;
constexpr efi_status efi_unsupported = efi_error_bit | 3;
// In a size query this is the expected answer rather than a failure: the call has written the
// needed size. install_random_seed_table learns variable_size that way.
constexpr efi_status efi_buffer_too_small = efi_error_bit | 5;
constexpr efi_status efi_not_ready = efi_error_bit | 6;
constexpr efi_status efi_device_error = efi_error_bit | 7;
constexpr efi_status efi_write_protected = efi_error_bit | 8;
constexpr efi_status efi_out_of_resources = efi_error_bit | 9;
// Tells absence apart from other failures: query_secure_boot_state takes this status for
// "SecureBoot" as off, and other errors as undetermined.
constexpr efi_status efi_not_found = efi_error_bit | 14;
constexpr efi_status efi_timeout = efi_error_bit | 18;

// The first three fields are little-endian numbers and data4 is plain bytes in order. The fields
// leave no padding, so two GUIDs can be compared as 16 bytes.
struct efi_guid {
	uint32_t data1;
	uint16_t data2;
	uint16_t data3;
	uint8_t data4[8];
};

// Opens the system, boot services and runtime services tables. Its 24 bytes are the base of the
// offsets checked below: the first member after it is at 24.
struct efi_table_header {
	uint64_t signature;
	uint32_t revision;
	uint32_t header_size;
	uint32_t crc32;
	uint32_t reserved;
};

// "IBI SYST" as the two little-endian words of the signature.
constexpr uint32_t efi_system_table_signature_low = 0x20494249;
// The upper half, found 4 bytes after the lower one in memory. Joined, the signature reads
// 0x5453595320494249.
constexpr uint32_t efi_system_table_signature_high = 0x54535953;

// Memory types and allocation types.
constexpr uint32_t efi_loader_data = 2;
constexpr uint32_t efi_runtime_services_code = 5;
constexpr uint32_t efi_runtime_services_data = 6;
constexpr uint32_t efi_conventional_memory = 7;
// Memory of this type outlives boot services until the operating system chooses to reclaim it, so
// the seed and event-log records for the kernel are allocated with it.
constexpr uint32_t efi_acpi_reclaim_memory = 9;

constexpr uint32_t efi_allocate_any_pages = 0;
// With this type *memory goes in as the highest address the allocation may reach; with
// efi_allocate_address it is the exact start wanted, and with efi_allocate_any_pages its incoming
// value is ignored.
constexpr uint32_t efi_allocate_max_address = 1;
constexpr uint32_t efi_allocate_address = 2;

// The unit of allocate_pages, free_pages and number_of_pages, whatever page size the kernel uses.
// 4097 bytes therefore need 2 pages.
constexpr uint32_t efi_page_size = 4096;

// Memory attributes.
constexpr uint64_t efi_memory_xp = 0x4000;
// Write protection alone. Execution is governed by efi_memory_xp, so read-only executable code has
// this bit set and that one clear.
constexpr uint64_t efi_memory_ro = 0x20000;
constexpr uint64_t efi_memory_hot_pluggable = 0x100000;
// Marks regions the firmware still uses after boot services end; they need a virtual address
// before set_virtual_address_map is called.
constexpr uint64_t efi_memory_runtime = 0x8000000000000000ull;

// Firmware may use a longer descriptor than this. A map must be walked by the descriptor size
// get_memory_map reports, for instance 48 bytes, since stepping by these 40 would misread every
// entry after the first.
struct efi_memory_descriptor {
	uint32_t type;
	uint32_t pad;
	efi_physical_address physical_start;
	efi_virtual_address virtual_start;
	// Multiplying by the page size can overflow 64 bits if the count is damaged, so readable_from
	// compares it with a page limit before it multiplies.
	uint64_t number_of_pages;
	uint64_t attribute;
};

// Device paths: nodes of a type, a subtype and a little-endian length,
// ending with an end-of-path node.
struct efi_device_path {
	uint8_t type;
	uint8_t subtype;
	// Kept as bytes because nodes follow one another without alignment. The length includes these
	// 4 header bytes: {0x14, 0x00} is a 20-byte node with 16 bytes of data.
	uint8_t length[2];
};

constexpr uint8_t efi_device_path_media = 4;
constexpr uint8_t efi_device_path_media_vendor = 3;
// A subtype has meaning only together with its type, so this 4 and the 4 of efi_device_path_media
// are compared with different fields.
constexpr uint8_t efi_device_path_media_file_path = 4;
constexpr uint8_t efi_device_path_end = 0x7f;
constexpr uint8_t efi_device_path_end_entire = 0xff;
// Ends one instance of a path that has several; more nodes follow it. Only
// efi_device_path_end_entire marks the end of the whole path.
constexpr uint8_t efi_device_path_end_instance = 0x01;

// LocateHandle search type, event type and timer type.
constexpr uint32_t efi_by_protocol = 2;
constexpr uint32_t efi_evt_timer = 0x80000000;
// The trigger time counts from the call, in units of 100 ns: one second is 10000000.
constexpr uint32_t efi_timer_relative = 2;

// Variable attributes.
constexpr uint32_t efi_variable_non_volatile = 0x1;
constexpr uint32_t efi_variable_bootservice_access = 0x2;
// Valid only together with efi_variable_bootservice_access; the firmware refuses it alone.
constexpr uint32_t efi_variable_runtime_access = 0x4;

using efi_event_notify = void(EFIAPI *)(efi_event event, void *context);

// Usable until exit_boot_services succeeds. After the header each member is one pointer, so its
// position in the list is what selects the firmware function.
struct efi_boot_services {
	efi_table_header header;
	void *raise_tpl;
	void *restore_tpl;
	// *memory is read or ignored according to type, and receives the start address on success. It
	// is 64 bits wide even where pointers are 32, so passing the address of a pointer variable
	// would let the firmware write past it.
	efi_status(EFIAPI *allocate_pages)(uint32_t type, uint32_t memory_type, efi_uintn pages,
					   efi_physical_address *memory);
	efi_status(EFIAPI *free_pages)(efi_physical_address memory, efi_uintn pages);
	// *map_size is the capacity going in and the map's size coming out. *map_key identifies this
	// state of the map; a later allocation or free can make it stale.
	efi_status(EFIAPI *get_memory_map)(efi_uintn *map_size, efi_memory_descriptor *map, efi_uintn *map_key,
					   efi_uintn *descriptor_size, uint32_t *descriptor_version);
	efi_status(EFIAPI *allocate_pool)(uint32_t pool_type, efi_uintn size, void **buffer);
	efi_status(EFIAPI *free_pool)(void *buffer);
	efi_status(EFIAPI *create_event)(uint32_t type, efi_uintn notify_tpl, efi_event_notify notify_function,
					 void *notify_context, efi_event *event);
	// Here the 64-bit argument needs no gap on 32-bit ARM: event is in r0, type in r1, and
	// trigger_time in r2 and r3.
	efi_status(EFIAPI *set_timer)(efi_event event, uint32_t type, uint64_t trigger_time);
	// Blocks until one of the events is signalled and stores its position in *index. A timer event
	// in the array bounds the wait.
	efi_status(EFIAPI *wait_for_event)(efi_uintn number_of_events, efi_event *events, efi_uintn *index);
	void *signal_event;
	efi_status(EFIAPI *close_event)(efi_event event);
	void *check_event;
	void *install_protocol_interface;
	void *reinstall_protocol_interface;
	void *uninstall_protocol_interface;
	efi_status(EFIAPI *handle_protocol)(efi_handle handle, const efi_guid *protocol, void **interface);
	// Holds a slot: handle_protocol is at 88, this at 92 and locate_handle at 100. Without it the
	// later members would move down by 4 bytes.
	void *reserved;
	void *register_protocol_notify;
	// *buffer_size counts bytes, not handles: three handles take 12 bytes on 32-bit ARM.
	efi_status(EFIAPI *locate_handle)(uint32_t search_type, const efi_guid *protocol, void *search_key,
					  efi_uintn *buffer_size, efi_handle *buffer);
	// *device_path is moved forward to the part of the path that the found device does not cover,
	// so a caller that needs the original start keeps its own copy of the pointer.
	efi_status(EFIAPI *locate_device_path)(const efi_guid *protocol, efi_device_path **device_path,
					       efi_handle *device);
	// The firmware keeps the pointer, not a copy, so the table must stay allocated once this
	// succeeds. An entry with the same GUID is replaced, which is why install_random_seed_table
	// frees the earlier seed only after success.
	efi_status(EFIAPI *install_configuration_table)(const efi_guid *guid, void *table);
	void *load_image;
	void *start_image;
	void *exit;
	void *unload_image;
	// Fails with efi_invalid_parameter when map_key is stale; the map must then be fetched again
	// before another attempt.
	efi_status(EFIAPI *exit_boot_services)(efi_handle image_handle, efi_uintn map_key);
	void *get_next_monotonic_count;
	efi_status(EFIAPI *stall)(efi_uintn microseconds);
	void *set_watchdog_timer;
	void *connect_controller;
	// A null driver_image disconnects all drivers that manage the controller, and a null child
	// covers all its children.
	efi_status(EFIAPI *disconnect_controller)(efi_handle controller, efi_handle driver_image,
						  efi_handle child);
	void *open_protocol;
	void *close_protocol;
	void *open_protocol_information;
	void *protocols_per_handle;
	void *locate_handle_buffer;
	// Returns the first instance found anywhere in the system, without a handle; handle_protocol
	// is for the instance on one particular handle.
	efi_status(EFIAPI *locate_protocol)(const efi_guid *protocol, void *registration, void **interface);
	void *install_multiple_protocol_interfaces;
	void *uninstall_multiple_protocol_interfaces;
	void *calculate_crc32;
	void *copy_mem;
	void *set_mem;
	void *create_event_ex;
};

struct efi_runtime_services {
	efi_table_header header;
	void *get_time;
	void *set_time;
	void *get_wakeup_time;
	void *set_wakeup_time;
	// Accepted once, after exit_boot_services. From then on runtime services are called through
	// the virtual addresses given in the map.
	efi_status(EFIAPI *set_virtual_address_map)(efi_uintn map_size, efi_uintn descriptor_size,
						    uint32_t descriptor_version, efi_memory_descriptor *map);
	void *convert_pointer;
	// *data_size goes in as the capacity and comes out as the variable's size, also when the
	// buffer is too small. attributes may be null if the caller does not want them.
	efi_status(EFIAPI *get_variable)(const char16_t *name, const efi_guid *vendor, uint32_t *attributes,
					 efi_uintn *data_size, void *data);
	void *get_next_variable_name;
	// A data_size of 0 deletes the variable; take_variable uses that to ensure a seed is gone
	// before its bytes count.
	efi_status(EFIAPI *set_variable)(const char16_t *name, const efi_guid *vendor, uint32_t attributes,
					 efi_uintn data_size, const void *data);
	void *get_next_high_monotonic_count;
	void *reset_system;
	void *update_capsule;
	void *query_capsule_capabilities;
	void *query_variable_info;
};

// On 32-bit ARM the pointer follows the GUID directly, so entries are 20 bytes apart; with 8-byte
// pointers they are 24.
struct efi_configuration_table {
	efi_guid vendor_guid;
	void *vendor_table;
};

struct efi_simple_text_output_protocol;

using efi_text_string = efi_status(EFIAPI *)(efi_simple_text_output_protocol *self, const char16_t *text);

// Only OutputString is called; the other members hold their places.
struct efi_simple_text_output_protocol {
	void *reset;
	// text ends with a NUL, and a new line needs a carriage return as well as a line feed.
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

// Keys without a character, such as the arrows, give a nonzero scan_code and a unicode_char of 0.
struct efi_input_key {
	uint16_t scan_code;
	char16_t unicode_char;
};

struct efi_simple_text_input_protocol {
	void *reset;
	// Does not wait: with no key pending it returns efi_not_ready.
	efi_status(EFIAPI *read_key_stroke)(efi_simple_text_input_protocol *self, efi_input_key *key);
	// An event, not a function: it goes into the array for wait_for_event, and is signalled when a
	// key is there to read.
	efi_event wait_for_key;
};

struct efi_system_table {
	efi_table_header header;
	const char16_t *firmware_vendor;
	uint32_t firmware_revision;
	efi_handle console_in_handle;
	efi_simple_text_input_protocol *con_in;
	efi_handle console_out_handle;
	efi_simple_text_output_protocol *con_out;
	efi_handle standard_error_handle;
	efi_simple_text_output_protocol *std_err;
	efi_runtime_services *runtime_services;
	efi_boot_services *boot_services;
	// A count of entries, not bytes. Installing a configuration table can change it, so it is read
	// anew for each search.
	efi_uintn number_of_table_entries;
	efi_configuration_table *configuration_table;
};

struct efi_loaded_image_protocol {
	uint32_t revision;
	efi_handle parent_handle;
	efi_system_table *system_table;
	efi_handle device_handle;
	efi_device_path *file_path;
	void *reserved;
	// In bytes: ten UTF-16 characters count as 20.
	uint32_t load_options_size;
	void *load_options;
	void *image_base;
	// image_base ends at offset 36 on 32-bit ARM, so 4 bytes of padding precede this field to
	// align it at 40.
	uint64_t image_size;
	uint32_t image_code_type;
	uint32_t image_data_type;
	void *unload;
};

#if defined(__arm__)
static_assert(sizeof(void *) == 4 && sizeof(efi_uintn) == 4, "32-bit ARM layout");
static_assert(sizeof(efi_guid) == 16, "GUID");
static_assert(sizeof(efi_memory_descriptor) == 40, "memory descriptor");
static_assert(offsetof(efi_memory_descriptor, physical_start) == 8, "PhysicalStart");
static_assert(offsetof(efi_memory_descriptor, virtual_start) == 16, "VirtualStart");
static_assert(offsetof(efi_memory_descriptor, number_of_pages) == 24, "NumberOfPages");
static_assert(offsetof(efi_memory_descriptor, attribute) == 32, "Attribute");
static_assert(offsetof(efi_boot_services, allocate_pages) == 32, "AllocatePages");
static_assert(offsetof(efi_boot_services, get_memory_map) == 40, "GetMemoryMap");
static_assert(offsetof(efi_boot_services, allocate_pool) == 44, "AllocatePool");
static_assert(offsetof(efi_boot_services, create_event) == 52, "CreateEvent");
static_assert(offsetof(efi_boot_services, close_event) == 68, "CloseEvent");
static_assert(offsetof(efi_boot_services, handle_protocol) == 88, "HandleProtocol");
static_assert(offsetof(efi_boot_services, locate_handle) == 100, "LocateHandle");
static_assert(offsetof(efi_boot_services, install_configuration_table) == 108, "InstallConfigurationTable");
static_assert(offsetof(efi_boot_services, exit_boot_services) == 128, "ExitBootServices");
static_assert(offsetof(efi_boot_services, stall) == 136, "Stall");
static_assert(offsetof(efi_boot_services, disconnect_controller) == 148, "DisconnectController");
static_assert(offsetof(efi_boot_services, locate_protocol) == 172, "LocateProtocol");
// The header and 44 pointers: 24 + 44 * 4 = 200. A lost or added member shows up here even when it
// lies behind the last offset checked.
static_assert(sizeof(efi_boot_services) == 200, "boot services size");
static_assert(offsetof(efi_runtime_services, set_virtual_address_map) == 40, "SetVirtualAddressMap");
static_assert(offsetof(efi_runtime_services, get_variable) == 48, "GetVariable");
static_assert(offsetof(efi_runtime_services, set_variable) == 56, "SetVariable");
static_assert(sizeof(efi_configuration_table) == 20, "configuration-table entry");
static_assert(offsetof(efi_simple_text_output_protocol, output_string) == 4, "OutputString");
static_assert(offsetof(efi_simple_text_input_protocol, wait_for_key) == 8, "WaitForKey");
static_assert(offsetof(efi_system_table, con_in) == 36, "ConIn");
static_assert(offsetof(efi_system_table, con_out) == 44, "ConOut");
static_assert(offsetof(efi_system_table, runtime_services) == 56, "RuntimeServices");
static_assert(offsetof(efi_system_table, boot_services) == 60, "BootServices");
static_assert(offsetof(efi_system_table, number_of_table_entries) == 64, "NumberOfTableEntries");
static_assert(offsetof(efi_system_table, configuration_table) == 68, "ConfigurationTable");
static_assert(sizeof(efi_system_table) == 72, "system table size");
static_assert(offsetof(efi_loaded_image_protocol, device_handle) == 12, "DeviceHandle");
static_assert(offsetof(efi_loaded_image_protocol, load_options_size) == 24, "LoadOptionsSize");
static_assert(offsetof(efi_loaded_image_protocol, load_options) == 28, "LoadOptions");
static_assert(offsetof(efi_loaded_image_protocol, image_size) == 40, "ImageSize");
#endif
