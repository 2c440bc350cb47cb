// What the tests of the stub's firmware path share: the stub's globals as
// at load before every test, device trees made with libfdt and read back,
// memory maps laid out byte by byte, and the configuration tables named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_firmware.h"
#include "fake_image.h"

namespace firmware_path {

using fake::bytes;

bytes be32(uint32_t value);
bytes be64(uint64_t value);
// The text and its NUL, as a string property holds it.
bytes text(const std::string &value);

struct property {
	std::string name;
	bytes value;
};

struct node {
	std::string name;
	std::vector<property> properties;
};

// A source tree: reservation entries, the root's properties and children.
struct tree_spec {
	std::vector<std::pair<uint64_t, uint64_t>> reservations;
	std::vector<property> root;
	std::vector<node> children;
};

// The packed tree, version 17, as dtc would give it.
bytes make_tree(const tree_spec &spec);

// The value of a property, or none when the node or the property is missing.
std::optional<bytes> property_of(const void *tree, const char *path, const char *name);

// The GUID names of the installed configuration tables, in table order.
std::vector<std::string> installed_tables(const fake::firmware &fw);

// The pool block that starts at `address`, or none.
std::optional<fake::pool_block> pool_block_at(const fake::firmware &fw, const void *address);

// The console text, the releases and the calls of the steps that tests play
// ("Step." calls), in the order they happened: pages released by size (512
// pages: the new tree, 32 MiB: the kernel's reservation, others by their
// count) and pool blocks as such.
std::vector<std::string> story(const fake::firmware &fw);

// Runs `event` at the start of the next `times` calls of ExitBootServices,
// as the firmware's notifications of the exit do: a change of the map there
// makes the stub's map key stale. `event` may also change the processor.
void on_exit_boot_services(fake::firmware &fw, int times, std::function<void()> event);

// Runs `event` at the start of the next call of GetVariable.
void on_get_variable(fake::firmware &fw, std::function<void()> event);

// A region of the map and the virtual address the stub gives it.
struct mapped_region {
	fake::region r;
	uint64_t virtual_start;
};

// Runtime regions of a firmware above fake RAM, in map order, one for each
// rule of the virtual addresses packed from 0x20000000 on, with a region
// that is not a runtime one among them: its virtual address (0x1234000)
// stays and it is not copied.
extern const std::vector<mapped_region> runtime_example;
std::vector<fake::region> regions_of(const std::vector<mapped_region> &mapped);

// A run of the stub that returned to the firmware: how the test brings the
// failure about, and the story, status and installed tables it must show,
// with nothing leaked but what those tables hold.
struct failure_case {
	const char *name;
	void (*arrange)(fake::firmware &fw);
	std::vector<std::string> story;
	efi_status status;
	std::vector<std::string> tables;
};
void PrintTo(const failure_case &c, std::ostream *out);
void expect_failure(fake::firmware &fw, const failure_case &c, const std::function<fake::outcome()> &run);

// The name of a parameterised case: its `name` field.
template <class T> std::string case_name(const testing::TestParamInfo<T> &info)
{
	return info.param.name;
}

// A memory map of descriptors `descriptor_size` apart, the bytes past the
// 40 defined ones filled as the fake firmware fills them.
bytes map_bytes(const std::vector<fake::region> &regions, uint32_t descriptor_size);
// The descriptor at `index` of such a map.
efi_memory_descriptor *descriptor(bytes &map, uint32_t descriptor_size, size_t index);

} // namespace firmware_path
