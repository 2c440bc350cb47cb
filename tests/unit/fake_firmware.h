// One fake UEFI firmware for every EFI-stub test, on the host and built for
// 32-bit ARM under qemu-arm. It hands the stub a real system table whose boot
// and runtime services act on the state of the one live `fake::firmware`:
// a memory map over fake RAM below 4 GiB, pool, configuration tables,
// handles and protocols, variables, volumes with files, events and a
// console. It records every call, fails any call on demand and tells what
// the code under test took and did not give back.
//
// Firmware data the test sets up (load options, device paths, trees, files)
// is the firmware's own and never counts as a leak; what the stub takes
// through the services (pages, pool, open files, events) does, unless the
// test declares it kept.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/uefi_protocols.h"
#include "efi/uefi_types.h"

namespace fake {

using bytes = std::vector<uint8_t>;

// What `errors()` and `leaks()` give when all is well: compare with it so
// that a failure lists what went wrong.
inline const std::vector<std::string> nothing{};

// A failure that stays armed for every later use.
constexpr size_t always = SIZE_MAX;

// Memory types the stub never names but tests lay out.
constexpr uint32_t efi_reserved_memory_type = 0;
constexpr uint32_t efi_loader_code = 1;
constexpr uint32_t efi_boot_services_code = 3;
constexpr uint32_t efi_boot_services_data = 4;
constexpr uint32_t efi_acpi_memory_nvs = 10;
constexpr uint32_t efi_persistent_memory = 14;
constexpr uint32_t efi_max_memory_type = 15;

// The cache attributes every region of the default map carries (UC, WC,
// WT, WB), as EDK2 reports RAM.
constexpr uint64_t ram_attributes = 0xf;
// Runtime memory: the same, with the runtime bit.
constexpr uint64_t runtime_attributes = ram_attributes | efi_memory_runtime;

// Open modes and file attributes.
constexpr uint64_t efi_file_mode_write = 2;
constexpr uint64_t efi_file_mode_create = 0x8000000000000000ull;
constexpr uint64_t efi_file_directory = 0x10;
constexpr uint64_t efi_file_archive = 0x20;

// The byte that fills a descriptor past its 40 defined bytes, so that a
// reader that assumes 40-byte strides reads garbage it can be caught on.
constexpr uint8_t descriptor_padding_byte = 0xa5;

struct config {
	uint32_t ram_size = 128u << 20;
	// 48 as EDK2 reports on this machine, 40 as U-Boot does.
	uint32_t descriptor_size = 48;
	// ConIn with a key queue and its WaitForKey event; absent otherwise.
	bool console_input = false;
};

// A region of the memory map as GetMemoryMap reports it.
struct region {
	uint32_t type;
	uint64_t start;
	uint64_t pages;
	uint64_t attribute;
	uint64_t virtual_start;

	uint64_t end() const { return start + pages * efi_page_size; }
	bool operator==(const region &o) const
	{
		return type == o.type && start == o.start && pages == o.pages && attribute == o.attribute &&
		       virtual_start == o.virtual_start;
	}
};
std::ostream &operator<<(std::ostream &out, const region &r);

// One call of a service or protocol member, in the order made.
struct call {
	std::string name;	     // "AllocatePages", "File.Read", "ConOut.OutputString"
	std::vector<uint64_t> args; // integers and pointers, in argument order
	std::string detail;	     // GUID name, variable name, file name, text
	efi_status status;
	bool injected; // the status came from `fail`, nothing was done
};
std::ostream &operator<<(std::ostream &out, const call &c);

// A pool block as the fake keeps it.
struct pool_block {
	uint64_t address;
	uint64_t size;
	uint32_t type;
};

struct variable {
	uint32_t attributes;
	bytes data;
};

// What SetVirtualAddressMap was handed.
struct virtual_map {
	efi_uintn map_size;
	efi_uintn descriptor_size;
	uint32_t descriptor_version;
	bytes descriptors; // a copy of map_size bytes
};

// A PCI function behind a PCI I/O protocol: its location, the 16-bit words
// of its configuration space that matter here, and its faults.
struct pci_device {
	efi_uintn segment = 0, bus = 0, device = 0, function = 0;
	uint16_t class_code = 0; // base class << 8 | sub-class, read at 0x0a
	uint16_t command = 0;	 // read and written at 0x04
	bool location_fails = false;
	bool class_read_fails = false;
	bool command_read_fails = false;
	bool write_fails = false;
};

// Device-path nodes for tests (each a complete node with its header).
namespace path {
bytes node(uint8_t type, uint8_t subtype, const bytes &payload);
bytes file(const std::u16string &name); // media file path (4, 4), NUL-terminated
bytes vendor_media(const efi_guid &guid);
bytes vendor_hardware(const efi_guid &guid);
bytes end();		// end of the entire path
bytes end_instance(); // end of one instance, more follow
bytes join(std::initializer_list<bytes> parts);
} // namespace path

// Text helpers: UTF-16 to UTF-8 (lone surrogates as U+FFFD) and back.
std::string utf8(const std::u16string &text);
std::u16string utf16(const std::string &text);
// The units of a NUL-terminated UTF-16 text (none for null).
std::u16string from_units(const char16_t *text);
// "0x1f000", as messages of the fake write addresses.
std::string hex(uint64_t value);
// "EFI_LOADED_IMAGE_PROTOCOL_GUID" for the GUIDs the stub names, else the
// GUID in its registry form.
std::string guid_name(const efi_guid &guid);

struct state;

class firmware {
public:
	explicit firmware(const config &c = {});
	~firmware();
	firmware(const firmware &) = delete;
	firmware &operator=(const firmware &) = delete;

	// The fake whose services are live (one at a time).
	static firmware &live();

	// --- What the stub is handed.
	efi_system_table *system_table() const;
	efi_handle image_handle() const;
	efi_loaded_image_protocol *loaded_image() const;

	// --- Fake RAM: `ram_size` bytes at `ram_base`, below 4 GiB, so every
	// address the stub is given works as a 32-bit physical address and as
	// a pointer. The default map: conventional memory, with the firmware's
	// own boot-services data (tables, placed bytes) at the top.
	uint64_t ram_base() const;
	uint64_t ram_size() const;
	// A firmware-owned copy of bytes (small things: load options, device
	// paths, records); under AddressSanitizer the bytes after them are
	// poisoned, so a read past the end is caught.
	void *place(const void *data, size_t size);
	void *place(const bytes &data);
	// A zeroed record of the firmware, in fake RAM.
	template <class T> T *place_record() { return static_cast<T *>(place_zeroed(sizeof(T))); }
	void *place_zeroed(size_t size);
	// Firmware-owned pages of the given type holding a copy of the bytes
	// (a device tree, an event log): they show in the map as that type.
	void *place_pages(const void *data, size_t size, uint32_t type);

	// --- Memory map.
	std::vector<region> memory_map() const; // as GetMemoryMap reports it
	// Lays a region over the map: inside fake RAM it takes the place of
	// what was there (free or firmware memory); outside it is a region
	// with no memory behind it (above 4 GiB, a hole, runtime regions).
	void add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute = ram_attributes);
	void set_descriptor_size(uint32_t size);
	// The next fetch of the map (a GetMemoryMap with a buffer) after the
	// next size probe sees `descriptors` more descriptors than the probe
	// did, as when firmware notifications allocate in between.
	void grow_map_after_next_probe(uint32_t descriptors);
	// The next successful fetch reports a map size `extra` bytes above
	// what it wrote, as a faulty firmware might.
	void overstate_map_size_once(efi_uintn extra);
	// The map listed from the highest address down instead of up.
	void list_map_descending(bool descending);
	efi_uintn map_key() const;
	std::vector<pool_block> pool_blocks() const;

	// --- Configuration tables (a real array the system table points at).
	void install_table(const efi_guid &guid, void *table);
	void *table(const efi_guid &guid) const;
	std::vector<efi_configuration_table> tables() const;

	// --- Handles and protocols. Handles are listed in creation order.
	efi_handle add_handle(const std::string &name);
	void install(efi_handle handle, const efi_guid &guid, void *interface);
	void uninstall(efi_handle handle, const efi_guid &guid);
	// Installs the device-path protocol with a placed copy of the nodes
	// (an end node is appended when missing).
	void set_device_path(efi_handle handle, const bytes &nodes);
	std::vector<efi_handle> disconnected() const;
	// Device Path From Text (EDK2 has it, U-Boot has not).
	void offer_device_path_from_text();
	// A device whose text name ConvertTextToDevicePath knows.
	void name_device(const std::u16string &text_name, const bytes &nodes);

	// --- Load options of the image.
	void set_load_options(const std::u16string &text); // with a NUL unit
	void set_load_options_bytes(const bytes &raw);	   // exactly these bytes
	void set_load_options_raw(void *pointer, uint32_t size);

	// --- Volumes and files (case-insensitive names, '\' separators).
	// A handle with the Simple File System protocol and the device path;
	// with a text name, ConvertTextToDevicePath knows it too.
	efi_handle add_volume(const bytes &device_nodes, const std::u16string &text_name = {});
	void add_file(efi_handle volume, const std::string &path, const bytes &content);
	// The volume the image was loaded from: DeviceHandle of the image.
	void set_own_volume(efi_handle volume);
	// Knobs of one file: at most `bytes` per Read; a FileSize above the
	// bytes held, so that Read answers success with 0 bytes at the end.
	void limit_reads(efi_handle volume, const std::string &path, efi_uintn bytes);
	void overstate_size(efi_handle volume, const std::string &path, uint64_t reported_size);
	std::vector<std::string> open_files() const;

	// --- Variables, by (UTF-16 name, vendor GUID).
	void set_variable(const std::u16string &name, const efi_guid &vendor, uint32_t attributes,
			  const bytes &data);
	std::optional<variable> find_variable(const std::u16string &name, const efi_guid &vendor) const;

	// --- Console: ConOut's text as UTF-8 with "\r\n" turned into "\n".
	std::string console() const;
	// The UTF-16 text of every OutputString call as made, failed ones too.
	std::vector<std::u16string> console_writes() const;
	void clear_console();
	void queue_key(char16_t unicode_char, uint16_t scan_code = 0);
	uint64_t stalled_microseconds() const;

	// --- Load File 2: the initrd device (vendor media node) with these bytes;
	// a successful load reports `overstated_by` bytes more than it wrote, as
	// a faulty firmware might.
	efi_handle offer_initrd(const bytes &content, efi_uintn overstated_by = 0);

	// --- PCI I/O devices, on handles of their own.
	efi_handle add_pci_device(const pci_device &device);
	pci_device &pci(efi_handle handle);

	// --- Exit from boot services and the virtual map.
	bool exited() const;
	std::optional<virtual_map> virtual_map_given() const;

	// --- Call log.
	const std::vector<call> &calls() const;
	std::vector<std::string> names() const; // every call but console output
	std::vector<call> calls_to(const std::string &name) const;
	void clear_calls();

	// --- Failure injection: the nth use of `name` from now on (and the
	// `times - 1` uses after it) returns `status` without doing anything.
	// Several may be armed at once.
	void fail(const std::string &name, efi_status status, size_t nth = 1, size_t times = 1);

	// --- Test errors: misuse the fake caught (a double free, a boot
	// service after ExitBootServices). The fixture fails on any.
	const std::vector<std::string> &errors() const;
	std::vector<std::string> take_errors();
	void error(const std::string &message);

	// --- Leak check over what the code under test took since the mark
	// (the fake's creation, or the last `mark`).
	void mark();
	void keep(uint64_t address); // a page range or pool block handed on
	void keep(const void *pointer);
	void keep_installed_tables(); // what every configuration table points into
	std::vector<std::string> leaks() const;

	// --- For protocol fakes in other files. A member starts with
	//     auto c = firmware::live().enter("Rng.GetRNG", {length}, detail);
	//     if (c.injected) return c.status;
	// and ends with `return c.done(status);`. `enter` records the call,
	// consumes an armed failure and flags a boot-time call after the exit.
	struct entry {
		firmware *fw;
		size_t index;
		bool injected;
		efi_status status;
		efi_status done(efi_status result);
	};
	entry enter(const char *name, std::vector<uint64_t> args = {}, std::string detail = {}, bool runtime = false);
	// Pool memory taken on the stub's behalf (the stub frees it).
	void *allocate_for_stub(uint32_t type, size_t size);

	std::unique_ptr<state> s;
};

// Resets a stub global to its load-time value before every test, e.g.
//   static fake::stub_reset reset_flags([] { skip_va_map = 0; });
struct stub_reset {
	explicit stub_reset(std::function<void()> reset);
};

// The base of every stub test: a fresh fake, `system_table` pointing at
// it, the stub's globals reset; it fails on test errors at the end.
class firmware_test : public testing::Test {
protected:
	explicit firmware_test(const config &c = {});
	void SetUp() override;
	void TearDown() override;

	firmware fw;
};

} // namespace fake
