// Moving an image into pages of its own, and protecting its code and data
// through the firmware's Memory Attribute protocol.
#include <cstring>
#include <string>
#include <vector>

#include "efi/relocate.h"
#include "fake_firmware.h"
#include "fake_memory_attribute.h"

namespace {

using names = std::vector<std::string>;

const std::string no_memory = "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n";

class relocation : public fake::firmware_test {
protected:
	void SetUp() override
	{
		firmware_test::SetUp();
		// Neighbouring bytes differ, so a copy shifted by a few bytes would not compare equal.
		for (size_t i = 0; i < image_bytes.size(); i++)
			image_bytes[i] = (uint8_t)(i * 7 + 1);
		// relocate_image works on 32-bit addresses, so the image must lie where a uint32_t can
		// reach it.
		image = (uint32_t)(uintptr_t)fw.place(image_bytes);
		fw.mark();
	}

	// Compares with the test's own copy of the bytes, so it can check the old place as well as the
	// new one.
	bool holds_image(uint32_t address)
	{
		return std::memcmp((const void *)(uintptr_t)address, image_bytes.data(), image_bytes.size()) == 0;
	}

	uint32_t free_address(uint32_t offset)
	{
		return (uint32_t)fw.ram_base() + offset;
	}

	// More than one page and not a whole number of pages, so a copy that stops at a page boundary
	// is noticed.
	fake::bytes image_bytes = fake::bytes(5000);
	uint32_t image;
};

struct bad_arguments_case {
	bool null_pointer;
	uint32_t image_size;
	uint32_t alloc_size;
};

// A null pointer, an empty image and an image larger than its allocation are refused before any
// firmware call, and without a message. The last case fails because 1 byte exceeds an allocation
// of 0.
TEST_F(relocation, bad_arguments_change_nothing)
{
	const bad_arguments_case cases[] = {
		{true, 5000, 8192},
		{false, 0, 8192},
		{false, 8193, 8192},
		{false, 1, 0},
	};
	for (const bad_arguments_case &c : cases) {
		uint32_t address = image;
		EXPECT_EQ(relocate_image(c.null_pointer ? nullptr : &address, c.image_size, c.alloc_size,
					 free_address(0x200000), 0x1000, 0),
			  efi_invalid_parameter)
			<< c.image_size << " in " << c.alloc_size;
		EXPECT_EQ(address, image);
	}
	EXPECT_EQ(fw.names(), names{});
	EXPECT_EQ(fw.console(), "");
}

TEST_F(relocation, preferred_address_when_granted)
{
	uint32_t preferred = free_address(0x200000);
	uint32_t address = image;
	// The allocation is rounded up to whole pages: 3 * 4096 + 1 bytes need 4.
	EXPECT_EQ(relocate_image(&address, 5000, 3 * 4096 + 1, preferred, 0x200000, 0), efi_success);
	EXPECT_EQ(address, preferred);
	EXPECT_TRUE(holds_image(preferred));
	EXPECT_TRUE(holds_image(image)) << "the old image is left as it was";
	// A granted preferred address needs no memory map, so this is the only call.
	EXPECT_EQ(fw.names(), names{"AllocatePages"});
	EXPECT_EQ(fw.calls_to("AllocatePages")[0].args,
		  (std::vector<uint64_t>{efi_allocate_address, efi_loader_data, 4, preferred}));
	// These pages are meant to outlive the call, so they are taken out of the leak check.
	fw.keep(preferred);
	EXPECT_EQ(fw.leaks(), fake::nothing);
	EXPECT_EQ(fw.console(), "");
}

// Equal sizes are the limit of what is accepted, and 4097 bytes take two pages.
TEST_F(relocation, image_as_large_as_the_allocation)
{
	uint32_t preferred = free_address(0x300000);
	uint32_t address = image;
	EXPECT_EQ(relocate_image(&address, 4097, 4097, preferred, 0, 0), efi_success);
	EXPECT_EQ(address, preferred);
	EXPECT_EQ(std::memcmp((const void *)(uintptr_t)preferred, image_bytes.data(), 4097), 0);
	EXPECT_EQ(fw.calls_to("AllocatePages")[0].args[2], 2u);
	fw.keep(preferred);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(relocation, refused_preferred_address_falls_back_to_the_lowest_fit)
{
	const uint32_t alignment = 0x100000;
	uint32_t minimum = free_address(0x123000);
	// Rounds the minimum up to the alignment, which must be a power of two. For 0x123000 alone,
	// 0x122fff | 0xfffff is 0x1fffff, and adding 1 gives 0x200000. Subtracting 1 first keeps a
	// minimum that is already aligned where it is.
	uint32_t expected = ((minimum - 1) | (alignment - 1)) + 1;
	uint32_t address = image;
	// The image's own place is firmware memory: no allocation there.
	EXPECT_EQ(relocate_image(&address, 5000, 8192, image, alignment, minimum), efi_success);
	EXPECT_EQ(address, expected);
	EXPECT_TRUE(holds_image(expected));
	auto allocations = fw.calls_to("AllocatePages");
	ASSERT_EQ(allocations.size(), 2u);
	// The first attempt must really have been refused, or the second would prove nothing about the
	// fallback.
	EXPECT_NE(allocations[0].status, efi_success);
	EXPECT_EQ(allocations[1].args, (std::vector<uint64_t>{efi_allocate_address, efi_loader_data, 2, expected}));
	fw.keep(expected);
	EXPECT_EQ(fw.leaks(), fake::nothing) << "the map snapshot is freed";
	EXPECT_EQ(fw.console(), "");
}

struct no_memory_case {
	const char *what;
	uint32_t minimum;
	const char *failing; // "" for none
	efi_status expected;
};

// The caller's address changes only on success. A failing GetMemoryMap or AllocatePool has its
// status passed on unchanged, which is why c.expected serves both as the injected and as the
// returned status.
TEST_F(relocation, no_memory_leaves_the_image_where_it_is)
{
	const no_memory_case cases[] = {
		{"nothing at or above the minimum", 0xfff00000, "", efi_not_found},
		{"no memory map", 0, "GetMemoryMap", efi_load_error},
		{"no pool for the map", 0, "AllocatePool", efi_out_of_resources},
	};
	for (const no_memory_case &c : cases) {
		SCOPED_TRACE(c.what);
		fw.clear_console();
		// Refuses the preferred address, so that each case gets as far as the search through the
		// memory map.
		fw.fail("AllocatePages", efi_not_found);
		if (*c.failing)
			fw.fail(c.failing, c.expected);
		uint32_t address = image;
		EXPECT_EQ(relocate_image(&address, 5000, 8192, free_address(0x200000), 0x1000, c.minimum), c.expected);
		EXPECT_EQ(address, image);
		EXPECT_EQ(fw.console(), no_memory);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

// The search moves on after a refusal, so there is more than one attempt. Once it runs out of
// places the answer is efi_not_found, not the status the firmware gave.
TEST_F(relocation, every_allocation_refused)
{
	fw.fail("AllocatePages", efi_out_of_resources, 1, fake::always);
	uint32_t address = image;
	EXPECT_EQ(relocate_image(&address, 5000, 8192, free_address(0x200000), 0x1000, 0), efi_not_found);
	EXPECT_EQ(address, image);
	EXPECT_GT(fw.calls_to("AllocatePages").size(), 1u);
	EXPECT_EQ(fw.console(), no_memory);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

class protection : public fake::firmware_test {
protected:
	uint32_t image_at()
	{
		return (uint32_t)fw.ram_base() + 0x100000;
	}

	// Four pages, the first of them code and the other three data.
	static constexpr uint32_t image_size = 4 * 4096;
	static constexpr uint32_t code_size = 4096;
};

// No memory_attribute_protocol is created here, so the lookup finds none. That is an accepted
// outcome and is not logged.
TEST_F(protection, without_the_protocol_nothing_happens)
{
	protect_image_regions(image_at(), image_size, code_size);
	EXPECT_EQ(fw.names(), names{"LocateProtocol"});
	EXPECT_EQ(fw.console(), "");
}

struct protection_case {
	const char *what;
	uint64_t image_attributes;
	const char *failing; // the call that fails, "" for none
	// Counts from 1; SetMemoryAttributes can be called twice, for code and then for data. Unused
	// when nothing fails.
	size_t nth;
	names calls;
	uint64_t code, data; // attributes afterwards
	std::string console;
};

TEST_F(protection, code_read_only_and_executable_data_not_executable)
{
	// The attributes read at the start choose the last step. If the image is already
	// non-executable, the data is right as it stands and the code has to be made executable again;
	// otherwise the code is right and the data loses execution. Making the code read-only comes
	// first in both.
	const names on_xp = {"LocateProtocol", "MemoryAttribute.GetMemoryAttributes",
			     "MemoryAttribute.SetMemoryAttributes", "MemoryAttribute.ClearMemoryAttributes"};
	const names on_executable = {"LocateProtocol", "MemoryAttribute.GetMemoryAttributes",
				     "MemoryAttribute.SetMemoryAttributes", "MemoryAttribute.SetMemoryAttributes"};
	// A failure to read the attributes or to make the code read-only ends the work, so these lists
	// stop at the failing call.
	const names up_to_get = {on_xp.begin(), on_xp.begin() + 2};
	const names up_to_set = {on_xp.begin(), on_xp.begin() + 3};
	const uint64_t ro = efi_memory_ro, xp = efi_memory_xp;
	// Steps already done are not undone: if execution cannot be restored, the code keeps ro | xp.
	// Other bits, such as read protection, survive. The 0x80000007 in the message is the injected
	// efi_device_error.
	const protection_case cases[] = {
		{"image not executable", xp, "", 0, on_xp, ro, xp, ""},
		{"image executable", 0, "", 0, on_executable, ro, xp, ""},
		{"image read-protected too", xp | fake::efi_memory_rp, "", 0, on_xp, ro | fake::efi_memory_rp,
		 xp | fake::efi_memory_rp, ""},
		{"attributes unreadable", xp, "MemoryAttribute.GetMemoryAttributes", 1, up_to_get, xp, xp,
		 "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000007\n"},
		{"code not made read-only", xp, "MemoryAttribute.SetMemoryAttributes", 1, up_to_set, xp, xp,
		 "EFI stub: WARNING: Failed to remap code region read-only\n"},
		{"code not made executable", xp, "MemoryAttribute.ClearMemoryAttributes", 1, on_xp, ro | xp, xp,
		 "EFI stub: WARNING: Failed to remap code region executable\n"},
		{"data not made non-executable", 0, "MemoryAttribute.SetMemoryAttributes", 2, on_executable, ro, 0,
		 "EFI stub: WARNING: Failed to remap data region non-executable\n"},
	};
	for (const protection_case &c : cases) {
		SCOPED_TRACE(c.what);
		fw.clear_calls();
		fw.clear_console();
		// A new protocol for each case, so attributes set in one do not carry over into the next.
		fake::memory_attribute_protocol memory(fw);
		memory.set(image_at(), image_size, c.image_attributes);
		if (*c.failing)
			fw.fail(c.failing, efi_device_error, c.nth);

		protect_image_regions(image_at(), image_size, code_size);

		EXPECT_EQ(fw.names(), c.calls);
		EXPECT_EQ(memory.attributes_at(image_at()), c.code);
		// Checks the data pages at offsets 4096, 8192 and 12288.
		for (uint32_t page = code_size; page < image_size; page += 4096)
			EXPECT_EQ(memory.attributes_at(image_at() + page), c.data) << page;
		EXPECT_EQ(fw.console(), c.console);
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
}

TEST_F(protection, regions_as_the_firmware_is_given_them)
{
	using args = std::vector<uint64_t>;
	const uint64_t base = image_at();
	for (uint64_t image_attributes : {efi_memory_xp, (uint64_t)0}) {
		fw.clear_calls();
		fake::memory_attribute_protocol memory(fw);
		memory.set(image_at(), image_size, image_attributes);
		protect_image_regions(image_at(), image_size, code_size);
		std::vector<args> given;
		// Keeps calls whose name starts with the prefix, which drops LocateProtocol.
		for (const fake::call &call : fw.calls())
			if (call.name.rfind("MemoryAttribute.", 0) == 0)
				given.push_back(call.args);
		// The query covers the whole image, while each change covers one region. Data starts at
		// base + 0x1000 and is 0x3000 bytes long, so the two regions meet without overlapping.
		std::vector<args> expected = {{base, image_size}, {base, code_size, efi_memory_ro}};
		if (image_attributes)
			expected.push_back({base, code_size, efi_memory_xp});
		else
			expected.push_back({base + code_size, image_size - code_size, efi_memory_xp});
		EXPECT_EQ(given, expected) << image_attributes;
	}
}

} // namespace
