// The fake firmware's own state, shared by its files (one per concern).
// Tests use the calls of fake_firmware.h instead.
#pragma once

#include <deque>
#include <map>
#include <set>

#include "fake_firmware.h"

namespace fake {

// Who took a range of the map.
enum class owner { none, firmware, pages, pool };

// A range of the map as the fake keeps it: finer than what GetMemoryMap
// reports, which merges neighbours of the same type and attribute.
struct range {
	uint64_t start, end;
	uint32_t type;
	uint64_t attribute;
	uint64_t virtual_start;
	owner by;
	uint64_t serial; // of the allocation that took it; 0 for free memory
};

struct pool_record {
	uint64_t size;
	uint32_t type;
	uint64_t pages_start, pages;
	uint64_t serial;
};

struct handle_record {
	efi_handle handle;
	std::string name;
	std::vector<std::pair<efi_guid, void *>> protocols;
};

struct fs_node {
	std::string name;
	bool directory;
	bytes content;
	std::optional<uint64_t> reported_size;
	efi_uintn max_read = 0; // 0: no limit
	fs_node *parent = nullptr;
	std::vector<std::unique_ptr<fs_node>> children;
};

struct volume_record {
	efi_handle handle;
	fs_node root;
};

struct open_file {
	std::unique_ptr<efi_file_protocol> protocol;
	volume_record *volume;
	fs_node *node;
	uint64_t position;
	size_t next_entry; // of a directory being read
	uint64_t serial;
};

// The bytes behind a Load File 2 protocol, and how many more a successful
// load reports.
struct initrd_device {
	bytes content;
	efi_uintn overstated_by;
};

struct event_record {
	uint32_t type;
	bool key;
	bool armed;
	uint64_t serial;
};

struct injection {
	std::string name;
	size_t countdown; // uses left before it fires
	size_t times;	  // uses it answers once fired
	efi_status status;
};

struct state {
	config cfg;
	uint8_t *ram = nullptr;
	uint64_t ram_base = 0, ram_size = 0;

	// Firmware records and placed bytes, bump-allocated at the top of RAM.
	uint64_t arena_next = 0, arena_end = 0;

	efi_system_table *system_table = nullptr;
	efi_boot_services *boot = nullptr;
	efi_runtime_services *runtime = nullptr;
	efi_simple_text_output_protocol *con_out = nullptr;
	efi_simple_text_input_protocol *con_in = nullptr;
	efi_loaded_image_protocol *loaded_image = nullptr;
	efi_handle image_handle = nullptr;

	// Memory.
	std::vector<range> ranges; // sorted, disjoint
	std::map<uint64_t, pool_record> pool;
	uint32_t descriptor_size = 48;
	bool descending = false;
	efi_uintn map_key = 1;
	std::optional<uint32_t> growth_armed;	 // descriptors, waiting for a probe
	std::optional<size_t> growth_target;	 // descriptors at the next fetch
	efi_uintn overstated_map_size = 0;	 // added to the next fetch's size

	// Configuration tables.
	efi_configuration_table *tables = nullptr;
	size_t table_capacity = 0;

	// Handles, protocols, devices.
	std::vector<handle_record> handles;
	std::vector<efi_handle> disconnected;
	std::vector<std::pair<std::u16string, bytes>> device_names;
	efi_device_path_from_text_protocol *from_text = nullptr;
	std::map<efi_simple_file_system_protocol *, std::unique_ptr<volume_record>> volumes;
	std::map<efi_file_protocol *, open_file> files;
	std::map<efi_load_file2_protocol *, initrd_device> initrds;
	std::map<efi_pci_io_protocol *, std::pair<efi_handle, pci_device>> pci;

	// Variables by name and GUID bytes.
	std::map<std::pair<std::u16string, std::string>, variable> variables;

	// Console and events.
	std::u16string console;
	std::vector<std::u16string> console_writes;
	std::deque<efi_input_key> keys;
	std::map<efi_event, event_record> events;
	uint64_t stalled = 0;

	// Exit.
	bool exited = false;
	std::optional<virtual_map> vmap;

	// Log, failures, errors, leaks.
	std::vector<call> calls;
	std::vector<injection> injections;
	std::vector<std::string> errors;
	uint64_t serial = 0, mark = 0;
	std::set<uint64_t> kept;
};

// Services filled into the tables, one group per file.
void fill_memory_services(efi_boot_services *boot);
void fill_table_services(efi_boot_services *boot);
void fill_handle_services(efi_boot_services *boot);
void fill_event_services(efi_boot_services *boot);
void fill_exit_services(efi_boot_services *boot, efi_runtime_services *runtime);
void fill_variable_services(efi_runtime_services *runtime);
void init_console(firmware &fw);
void init_memory(firmware &fw);

// Memory helpers shared by the files.
bool backed(const state &s, uint64_t start, uint64_t end);
void poison(uint64_t address, uint64_t size);
void unpoison(uint64_t address, uint64_t size);
// Pages of `type` at the highest fit in fake RAM for the firmware itself,
// poisoned until their owner fills them.
uint64_t firmware_pages(firmware &fw, uint64_t pages, uint32_t type);
// A pool block for `serial` (an allocation of the code under test).
void *pool_allocate(firmware &fw, uint32_t type, size_t size);
bool pool_free(firmware &fw, void *buffer);
std::string memory_type_name(uint32_t type);
// Open file handles, oldest first: the serial that took each, and its name.
std::vector<std::pair<uint64_t, std::string>> open_file_list(const state &s);

} // namespace fake
