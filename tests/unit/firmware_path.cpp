/*
 * Makes the inputs of a stub run and turns what the run leaves behind into values a test can
 * compare. make_tree and map_bytes lay out device trees and memory maps as byte buffers. The two
 * hooks swap a service pointer in the fake firmware's tables for a wrapper that runs a test's
 * event and then forwards to the saved service; events, counts and saved pointers are file
 * statics, so each service has one event at a time. expect_failure arranges a case, runs it, and
 * checks status, story, tables and leaks in that order.
 */
#include "firmware_path.h"

#include <libfdt.h>

#include <cstring>

#include "boot_option_flags.h"
#include "efi/cpu_mode.h"
#include "efi/file_loading.h"

namespace firmware_path {

namespace {

// The stub's globals as the image holds them at load.
fake::stub_reset reset_stub_globals([] {
	// All tests of a binary share these globals, so a flag or cached pointer set in one test would
	// otherwise reach the next.
	reset_boot_option_flags();
	cpu_mode_record_ptr = nullptr;
	device_path_from_text_cache = nullptr;
});

// Records a non-fatal failure and returns, so a tree is still built to the end after an error.
void check(int result, const char *what)
{
	if (result != 0)
		ADD_FAILURE() << what << ": libfdt error " << result;
}

void add_properties(void *tree, const std::vector<property> &properties)
{
	for (const property &p : properties)
		check(fdt_property(tree, p.name.c_str(), p.value.data(), (int)p.value.size()), p.name.c_str());
}

// The services the events stand in front of.
efi_status(EFIAPI *real_exit_boot_services)(efi_handle, efi_uintn);
efi_status(EFIAPI *real_get_variable)(const char16_t *, const efi_guid *, uint32_t *, efi_uintn *, void *);
std::function<void()> exit_event, variable_event;
int exit_events;

efi_status EFIAPI exit_boot_services_after_event(efi_handle image_handle, efi_uintn map_key)
{
	// With times = 2 the first two calls run the event and the third goes straight through.
	// Counting down first keeps an event that itself exits boot services from using the same turn
	// again.
	if (exit_events > 0) {
		exit_events--;
		exit_event();
	}
	return real_exit_boot_services(image_handle, map_key);
}

efi_status EFIAPI get_variable_after_event(const char16_t *name, const efi_guid *vendor, uint32_t *attributes,
					   efi_uintn *size, void *data)
{
	if (variable_event) {
		// Disarmed before it runs, so the event may read variables or arm a new event without
		// recursion. The explicit null is needed because a moved-from std::function has an
		// unspecified state.
		std::function<void()> event = std::move(variable_event);
		variable_event = nullptr;
		event();
	}
	return real_get_variable(name, vendor, attributes, size, data);
}

} // namespace

void on_exit_boot_services(fake::firmware &fw, int times, std::function<void()> event)
{
	efi_boot_services *boot = fw.system_table()->boot_services;
	// Hooking twice would save the wrapper as the real service and make it call itself forever. A
	// firmware with a fresh table is hooked anew.
	if (boot->exit_boot_services != exit_boot_services_after_event) {
		real_exit_boot_services = boot->exit_boot_services;
		boot->exit_boot_services = exit_boot_services_after_event;
	}
	exit_events = times;
	exit_event = std::move(event);
}

void on_get_variable(fake::firmware &fw, std::function<void()> event)
{
	efi_runtime_services *runtime = fw.system_table()->runtime_services;
	if (runtime->get_variable != get_variable_after_event) {
		real_get_variable = runtime->get_variable;
		runtime->get_variable = get_variable_after_event;
	}
	variable_event = std::move(event);
}

bytes be32(uint32_t value)
{
	return {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
}

bytes be64(uint64_t value)
{
	// High word first: 0x140000000 becomes 00 00 00 01 40 00 00 00.
	bytes out = be32((uint32_t)(value >> 32));
	bytes low = be32((uint32_t)value);
	out.insert(out.end(), low.begin(), low.end());
	return out;
}

bytes text(const std::string &value)
{
	// Takes size() + 1 bytes, not up to the first NUL, so string lists with embedded NULs survive.
	return bytes(value.c_str(), value.c_str() + value.size() + 1);
}

bytes make_tree(const tree_spec &spec)
{
	// An upper bound. A property costs 12 bytes of tag, length and name offset, up to 3 of padding
	// and 1 for its name's NUL, which makes the 16; a reservation is two 64-bit words. The 4096
	// covers the header and fixed parts.
	size_t size = 4096;
	for (const property &p : spec.root)
		size += p.value.size() + p.name.size() + 16;
	for (const node &n : spec.children) {
		size += n.name.size() + 16;
		for (const property &p : n.properties)
			size += p.value.size() + p.name.size() + 16;
	}
	size += spec.reservations.size() * 16;
	bytes buffer(size);
	void *tree = buffer.data();
	// libfdt's sequential writer accepts these calls only in this order: reservations, then nodes,
	// and in each node the properties before the children.
	check(fdt_create(tree, (int)size), "fdt_create");
	for (const auto &[address, length] : spec.reservations)
		check(fdt_add_reservemap_entry(tree, address, length), "fdt_add_reservemap_entry");
	check(fdt_finish_reservemap(tree), "fdt_finish_reservemap");
	check(fdt_begin_node(tree, ""), "root");
	add_properties(tree, spec.root);
	for (const node &n : spec.children) {
		check(fdt_begin_node(tree, n.name.c_str()), n.name.c_str());
		add_properties(tree, n.properties);
		check(fdt_end_node(tree), n.name.c_str());
	}
	check(fdt_end_node(tree), "root");
	check(fdt_finish(tree), "fdt_finish");
	check(fdt_pack(tree), "fdt_pack");
	buffer.resize(fdt_totalsize(tree));
	return buffer;
}

std::optional<bytes> property_of(const void *tree, const char *path, const char *name)
{
	int node = fdt_path_offset(tree, path);
	if (node < 0)
		return std::nullopt;
	int length = 0;
	const uint8_t *value = (const uint8_t *)fdt_getprop(tree, node, name, &length);
	if (!value)
		return std::nullopt;
	// A property without a value gives empty bytes, which differs from none.
	return bytes(value, value + length);
}

std::vector<std::string> installed_tables(const fake::firmware &fw)
{
	std::vector<std::string> out;
	for (const efi_configuration_table &t : fw.tables())
		out.push_back(fake::guid_name(t.vendor_guid));
	return out;
}

std::vector<std::string> story(const fake::firmware &fw)
{
	std::vector<std::string> out;
	std::string said;
	auto flush = [&] {
		std::string text;
		// Drops a CR only before an LF. Consecutive outputs are joined first, so a pair split
		// between two calls is still folded.
		for (size_t i = 0; i < said.size(); i++)
			if (!(said[i] == '\r' && i + 1 < said.size() && said[i + 1] == '\n'))
				text += said[i];
		if (!text.empty())
			out.push_back(text);
		said.clear();
	};
	for (const fake::call &c : fw.calls()) {
		if (c.name == "ConOut.OutputString") {
			said += c.detail;
		} else if (c.name == "FreePages") {
			flush();
			// args[1] is the page count, and the label rests on it alone: 8192 pages of 4 KiB are
			// 32 MiB.
			out.push_back(c.args[1] == 512	  ? "free the new tree"
				      : c.args[1] == 8192 ? "free the kernel's reservation"
							  : "free " + std::to_string(c.args[1]) + " pages");
		} else if (c.name == "FreePool") {
			flush();
			out.push_back("free a pool block");
		} else if (c.name.rfind("Step.", 0) == 0) {
			flush();
			out.push_back(c.name);
		}
	}
	flush();
	return out;
}

std::optional<fake::pool_block> pool_block_at(const fake::firmware &fw, const void *address)
{
	for (const fake::pool_block &b : fw.pool_blocks())
		if (b.address == (uint64_t)(uintptr_t)address)
			return b;
	return std::nullopt;
}

namespace {

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t V = 0x20000000;

} // namespace

// The packing, step by step: the first region ends at V + 2 MiB; the second keeps offset 0x1000
// and ends 16 KiB past that; the fourth rounds up to the next 64 KiB; the fifth rounds up to V + 4
// MiB and, being 4 MiB long, ends at V + 8 MiB, where the last adds its 4 KiB offset.
const std::vector<mapped_region> runtime_example = {
	// On a 2 MiB boundary, 2 MiB long: 2 MiB alignment.
	{{efi_runtime_services_code, 0xf0000000, 512, fake::runtime_attributes, 0}, V},
	// 4 KiB past a 64 KiB boundary, 3 pages: the low 16 bits kept.
	{{efi_runtime_services_data, 0xf0211000, 3, fake::runtime_attributes, 0}, V + 2 * mib + 4 * kib},
	{{efi_conventional_memory, 0xf0300000, 16, fake::ram_attributes, 0x1234000}, 0x1234000},
	// On a 2 MiB boundary but shorter than 2 MiB: 64 KiB alignment.
	{{efi_runtime_services_code, 0xf0400000, 16, fake::runtime_attributes, 0}, V + 2 * mib + 64 * kib},
	{{efi_runtime_services_data, 0xf0600000, 1024, fake::runtime_attributes, 0}, V + 4 * mib},
	// 4 KiB past a 64 KiB boundary, 2 MiB long: still 64 KiB alignment.
	{{efi_runtime_services_code, 0xf0a01000, 512, fake::runtime_attributes, 0}, V + 8 * mib + 4 * kib},
};

std::vector<fake::region> regions_of(const std::vector<mapped_region> &mapped)
{
	std::vector<fake::region> out;
	for (const mapped_region &m : mapped)
		out.push_back(m.r);
	return out;
}

void PrintTo(const failure_case &c, std::ostream *out)
{
	*out << c.name;
}

void expect_failure(fake::firmware &fw, const failure_case &c, const std::function<fake::outcome()> &run)
{
	c.arrange(fw);
	// Marked after arrange, so that the story starts with the run itself.
	fw.mark();
	fake::outcome outcome = run();
	ASSERT_FALSE(outcome.entered) << "the decompressor was entered";
	EXPECT_EQ(outcome.status, c.status);
	EXPECT_EQ(story(fw), c.story);
	EXPECT_EQ(installed_tables(fw), c.tables);
	// Must come before the leak check, since memory held by installed tables is meant to outlive
	// the run.
	fw.keep_installed_tables();
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

bytes map_bytes(const std::vector<fake::region> &regions, uint32_t descriptor_size)
{
	bytes out(regions.size() * descriptor_size, fake::descriptor_padding_byte);
	for (size_t i = 0; i < regions.size(); i++) {
		const fake::region &r = regions[i];
		efi_memory_descriptor d{r.type, 0, r.start, r.virtual_start, r.pages, r.attribute};
		// Copies only the defined fields, so the padding stays behind each. descriptor_size must
		// be at least sizeof d, or the last copy passes the buffer's end.
		std::memcpy(out.data() + i * descriptor_size, &d, sizeof d);
	}
	return out;
}

efi_memory_descriptor *descriptor(bytes &map, uint32_t descriptor_size, size_t index)
{
	// Points into the map's own storage: valid until the map is resized, and index is not checked.
	return (efi_memory_descriptor *)(map.data() + index * descriptor_size);
}

} // namespace firmware_path
