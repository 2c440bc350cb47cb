/*
 * Follows the firmware handover from the device tree to the records it leads to.
 * report_firmware_path reads /chosen and ends early when the system table or a memory-map property
 * is missing. Otherwise it lays a memory_map view over the descriptors where they lie, without
 * copying them. The view serves twice: to list the regions, and to turn the system table's
 * configuration-table pointer back into a physical address. Each entry behind that pointer is then
 * passed to report_record, which picks a printer by the GUID's text.
 */
#include "firmware_report.h"

#include <libfdt.h>

#include "little_endian.h"
#include "report.h"
#include "report_framebuffer.h"
#include "report_measured.h"

namespace {

struct memory_descriptor {
	uint32_t type;
	uint32_t pad;
	uint64_t physical_start;
	uint64_t virtual_start;
	uint64_t pages;
	uint64_t attribute;
};

struct memory_map {
	const uint8_t *first;
	uint32_t size;
	uint32_t descriptor_size;

	// A zero descriptor size means 0 entries, so loops over the empty map end at once and at()
	// never touches its null pointer.
	uint32_t count() const { return descriptor_size ? size / descriptor_size : 0; }
	const memory_descriptor &at(uint32_t i) const
	{
		// Steps by the size the firmware gave, not by sizeof(memory_descriptor), which is 40: with
		// 48-byte descriptors entry 2 starts at byte 96.
		return *(const memory_descriptor *)(first + i * descriptor_size);
	}
};

constexpr uint64_t runtime_attribute = 1ull << 63;
// A runtime region with this virtual start has no virtual mapping, so physical() must not match
// addresses against it.
constexpr uint64_t no_address = ~0ull;

// Widens a big-endian property to 64 bits. Any length but 8 is loaded as 4 bytes, so callers pass
// 4 or 8; on failure *value stays unset.
bool chosen_value(const void *tree, int chosen, const char *name, int length, uint64_t *value)
{
	int found;
	const void *data = fdt_getprop(tree, chosen, name, &found);
	// The exact length match keeps the load below inside the property: a 4-byte value is never
	// read as 8.
	if (!data || found != length)
		return false;
	*value = length == 8 ? fdt64_ld((const fdt64_t *)data) : fdt32_ld((const fdt32_t *)data);
	return true;
}

// A pointer the firmware converted to a virtual address, back to the
// physical one through the runtime regions of the final map.
uint32_t physical(const memory_map &map, uint32_t address)
{
	for (uint32_t i = 0; i < map.count(); i++) {
		const memory_descriptor &d = map.at(i);
		if (!(d.attribute & runtime_attribute) || d.virtual_start == no_address)
			continue;
		uint64_t end = d.virtual_start + d.pages * 4096;
		// With virtual_start 0x40000000, physical_start 0x80000000 and 2 pages, end is 0x40002000
		// and address 0x40001010 gives 0x80001010.
		if (address >= d.virtual_start && address < end)
			return (uint32_t)(d.physical_start + (address - d.virtual_start));
	}
	// An address in no runtime region is taken as still physical, which also covers a pointer the
	// firmware never converted.
	return address;
}

void report_memory_map(const memory_map &map, uint32_t kernel_load)
{
	report_dec("mmap_entries", map.count());
	uint32_t runtime = 0;
	for (uint32_t i = 0; i < map.count(); i++) {
		const memory_descriptor &d = map.at(i);
		// The end is exclusive. If no region holds the load address, the kernel_region keys are
		// absent from the report.
		if (kernel_load >= d.physical_start && kernel_load < d.physical_start + d.pages * 4096) {
			report_dec("kernel_region_type", d.type);
			report_hex64("kernel_region_start", d.physical_start);
			report_hex64("kernel_region_pages", d.pages);
		}
		if (!(d.attribute & runtime_attribute))
			continue;
		// The index counts runtime regions only, not map entries, so the keys run from 0 without
		// gaps.
		report_dec(indexed_key("mmap_runtime", runtime, "type").text, d.type);
		report_hex64(indexed_key("mmap_runtime", runtime, "phys").text, d.physical_start);
		report_hex64(indexed_key("mmap_runtime", runtime, "virt").text, d.virtual_start);
		report_hex64(indexed_key("mmap_runtime", runtime, "pages").text, d.pages);
		runtime++;
	}
	report_dec("mmap_runtime", runtime);
}

// 32 digits, 4 hyphens and the terminating NUL.
struct guid_text {
	char text[37];
};

// Bytes c6 b0 8e 88 de 8e f5 4f at the start give "888eb0c6-8ede-4ff5": the first three groups are
// byte-swapped, the rest keeps its order.
guid_text guid_string(const uint8_t *g)
{
	// Data1, Data2 and Data3 are little-endian; Data4 is a byte string.
	static const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	guid_text t{};
	unsigned at = 0;
	for (unsigned i = 0; i < 16; i++) {
		if (i == 4 || i == 6 || i == 8 || i == 10)
			t.text[at++] = '-';
		uint8_t byte = g[order[i]];
		t.text[at++] = "0123456789abcdef"[byte >> 4];
		t.text[at++] = "0123456789abcdef"[byte & 15];
	}
	return t;
}

// Copies through le32, so the source need not be aligned; count must not exceed the 8 words held
// here.
void report_words(const char *key, const void *at, uint32_t count)
{
	uint32_t words[8];
	const uint8_t *b = (const uint8_t *)at;
	for (uint32_t i = 0; i < count; i++)
		words[i] = le32(b + 4 * i);
	report_hex_list(key, words, count);
}

// The records the image publishes, each shown by its own key.
void report_record(const char *guid, uint32_t address)
{
	const void *table = (const void *)address;
	// The GUIDs below must be written in lower case, as guid_string produces them. A GUID that
	// matches none prints nothing more than its config_table lines.
	if (strcmp(guid, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2") == 0)
		report_words("memreserve", table, 4);
	else if (strcmp(guid, "ef79e4aa-3c3d-4989-b902-07a943e550d2") == 0)
		report_words("cpu_mode", table, 4);
	else if (strcmp(guid, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b") == 0)
		report_dec("random_seed_size", *(const uint32_t *)table); // never the seed itself
	else if (strcmp(guid, "800f683f-d08b-423a-a293-965c3c6fe2b4") == 0) {
		report_words("mmap_table", table, 5);
		report_hex("mmap_table_descriptors", address + 24);
	} else if (strcmp(guid, "e03fc20a-85dc-406e-b90e-4ab502371d95") == 0)
		report_framebuffer(table);
	else if (strcmp(guid, "5568e427-68fc-4f3d-ac74-ca555231cc68") == 0)
		report_initrd(table);
	else if (strcmp(guid, "b7799cb0-eca2-4943-9667-1fae07b747fa") == 0)
		report_event_log(table);
	else if (strcmp(guid, "1e2ed096-30e2-4254-bd89-863bbef82325") == 0)
		report_final_events(table);
}

void report_system_table(uint32_t address, const memory_map &map)
{
	const uint32_t *words = (const uint32_t *)address;
	report_text("st_signature", words[0] == 0x20494249 && words[1] == 0x54535953 ? "ok" : "bad");
	uint32_t count = words[0x40 / 4];
	// The firmware may have converted this pointer to a virtual address; the entries are read
	// through its physical one.
	uint32_t entries = physical(map, words[0x44 / 4]);
	report_dec("config_tables", count);
	// A count above 64 is reported but not walked, which bounds both the output and the memory
	// read.
	if (count > 64)
		return;
	for (uint32_t i = 0; i < count; i++) {
		// An entry is 20 bytes, a 16-byte GUID and a 32-bit pointer, so entry 3 starts at byte 60.
		const uint8_t *entry = (const uint8_t *)entries + 20 * i;
		guid_text guid = guid_string(entry);
		uint32_t vendor = *(const uint32_t *)(entry + 16);
		report_text(indexed_key("config_table", i, "").text, guid.text);
		report_hex(indexed_key("config_table", i, "at").text, vendor);
		report_record(guid.text, vendor);
	}
}

// A root cell count, or "none" when the property is not one cell.
void report_root_cells(const void *tree, const char *key, const char *name)
{
	int length;
	// Offset 0 is the root node.
	const void *value = fdt_getprop(tree, 0, name, &length);
	if (value && length == 4)
		report_dec(key, fdt32_ld((const fdt32_t *)value));
	else
		report_text(key, "none");
}

} // namespace

void report_firmware_path(const void *tree, uint32_t kernel_load)
{
	int chosen = fdt_path_offset(tree, "/chosen");
	uint64_t system_table, mmap_start, mmap_size, desc_size, desc_ver;
	if (chosen < 0 || !chosen_value(tree, chosen, "vetra,uefi-system-table", 8, &system_table)) {
		report_text("firmware", "no");
		return;
	}
	report_text("firmware", "yes");
	int length;
	const char *bootargs = (const char *)fdt_getprop(tree, chosen, "bootargs", &length);
	// The property must end in NUL within its own length, because report_text writes up to the
	// first NUL.
	report_text("bootargs", bootargs && length > 0 && bootargs[length - 1] == 0 ? bootargs : "(none)");
	const char *model = (const char *)fdt_getprop(tree, 0, "model", &length);
	report_text("model", model && length > 0 && model[length - 1] == 0 ? model : "(none)");
	report_root_cells(tree, "root_address_cells", "#address-cells");
	report_root_cells(tree, "root_size_cells", "#size-cells");
	report_dec("dtb_memreserve", (uint32_t)fdt_num_mem_rsv(tree));
	// A packed tree ends with its strings block: no free space is left.
	report_text("dtb_packed", fdt_totalsize(tree) == fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree) ? "yes" : "no");
	report_hex64("uefi_system_table", system_table);
	// The chain stops at the first property that fails, leaving later variables unset; they are
	// read only when have_map is true.
	bool have_map = chosen_value(tree, chosen, "vetra,uefi-mmap-start", 8, &mmap_start) &&
			chosen_value(tree, chosen, "vetra,uefi-mmap-size", 4, &mmap_size) &&
			chosen_value(tree, chosen, "vetra,uefi-mmap-desc-size", 4, &desc_size) &&
			chosen_value(tree, chosen, "vetra,uefi-mmap-desc-ver", 4, &desc_ver);
	if (!have_map) {
		report_text("uefi_mmap", "missing");
		return;
	}
	report_hex64("uefi_mmap_start", mmap_start);
	report_hex("uefi_mmap_size", (uint32_t)mmap_size);
	report_hex("uefi_mmap_desc_size", (uint32_t)desc_size);
	report_hex("uefi_mmap_desc_ver", (uint32_t)desc_ver);
	memory_map map = {(const uint8_t *)(uint32_t)mmap_start, (uint32_t)mmap_size, (uint32_t)desc_size};
	// A map above 4 GiB cannot be reached through a 32-bit pointer, and descriptors under 40 bytes
	// cannot hold the fields read. The empty map then reports 0 entries and makes physical()
	// return addresses unchanged.
	if (mmap_start >> 32 || desc_size < sizeof(memory_descriptor))
		map = {nullptr, 0, 0};
	report_memory_map(map, kernel_load);
	report_system_table((uint32_t)system_table, map);
}
