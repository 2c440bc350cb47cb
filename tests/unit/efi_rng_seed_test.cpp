// The RNG seed for the kernel: its sources in order, the variable read once
// and deleted, an earlier loader's seed merged or replaced, and no seed
// byte left in memory that is given back.
#include "fake_firmware.h"
#include "fake_firmware_rng.h"

#include <cstring>
#include <optional>

#include "efi/rng_seed.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

using fake::bytes;

constexpr uint8_t variable_byte = 0xc3;
constexpr uint8_t earlier_byte = 0x3c;
constexpr char16_t variable_name[] = u"RandomSeed";
constexpr uint32_t variable_attributes =
	efi_variable_non_volatile | efi_variable_bootservice_access | efi_variable_runtime_access;

const std::string allocation_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string no_seed_warning =
	"EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// No line feed: the next message continues the line.
const std::string retaining_note = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// A run of equal bytes in the expected seed.
struct run {
	uint8_t byte;
	uint32_t count;
};

enum class earlier_fate { none, merged, replaced, kept };

struct seed_case {
	const char *what;
	std::optional<fake::rng_behaviour> rng;
	uint32_t variable_size; // 0: no variable
	bool deletion_fails;
	std::optional<uint32_t> earlier_size;
	bool allocation_fails;
	efi_status status;
	std::vector<run> seed; // empty: no record installed
	bool variable_remains;
	earlier_fate earlier;
	std::string console;
};

fake::rng_behaviour raw_rng()
{
	return {};
}

fake::rng_behaviour default_only_rng()
{
	return {efi_unsupported, efi_success, 0x5a, 0xa5};
}

fake::rng_behaviour broken_raw_rng()
{
	return {efi_device_error, efi_success, 0x5a, 0xa5};
}

class rng_seed : public fake::firmware_test {};

bytes expected_seed(const std::vector<run> &runs)
{
	bytes seed;
	for (const run &r : runs)
		seed.insert(seed.end(), r.count, r.byte);
	return seed;
}

uint32_t record_size(const seed_case &c)
{
	uint32_t merged = c.earlier_size && *c.earlier_size <= 512 ? *c.earlier_size : 0;
	return 4 + (c.rng ? 32 : 0) + c.variable_size + merged;
}

// One fake per case: each starts from a firmware of its own.
TEST(rng_seed_sources, merge_and_failures)
{
	const seed_case cases[] = {
		{"nothing at all", std::nullopt, 0, false, std::nullopt, false, efi_not_found, {}, false,
		 earlier_fate::none, ""},
		{"nothing but an earlier seed", std::nullopt, 0, false, 64, false, efi_not_found, {}, false,
		 earlier_fate::kept, ""},
		{"RNG only", raw_rng(), 0, false, std::nullopt, false, efi_success, {{0x5a, 32}}, false,
		 earlier_fate::none, ""},
		{"raw algorithm unsupported", default_only_rng(), 0, false, std::nullopt, false, efi_success,
		 {{0xa5, 32}}, false, earlier_fate::none, ""},
		{"RNG and a 64-byte variable", raw_rng(), 64, false, std::nullopt, false, efi_success,
		 {{0x5a, 32}, {variable_byte, 64}}, false, earlier_fate::none, ""},
		{"variable only", std::nullopt, 48, false, std::nullopt, false, efi_success, {{variable_byte, 48}}, false,
		 earlier_fate::none, ""},
		{"variable that cannot be deleted, with an RNG", raw_rng(), 64, true, std::nullopt, false, efi_success,
		 {{0x5a, 32}}, true, earlier_fate::none, ""},
		{"variable that cannot be deleted, without an RNG", std::nullopt, 64, true, std::nullopt, false,
		 efi_write_protected, {}, true, earlier_fate::none, no_seed_warning},
		{"earlier table of 512 bytes", raw_rng(), 0, false, 512, false, efi_success,
		 {{0x5a, 32}, {earlier_byte, 512}}, false, earlier_fate::merged, ""},
		{"earlier table of 513 bytes", raw_rng(), 0, false, 513, false, efi_success, {{0x5a, 32}}, false,
		 earlier_fate::replaced, ""},
		{"earlier table of 0 bytes", raw_rng(), 0, false, 0, false, efi_success, {{0x5a, 32}}, false,
		 earlier_fate::replaced, ""},
		{"all three sources", raw_rng(), 16, false, 8, false, efi_success,
		 {{0x5a, 32}, {variable_byte, 16}, {earlier_byte, 8}}, false, earlier_fate::merged, ""},
		{"raw algorithm failing otherwise, with an earlier table", broken_raw_rng(), 0, false, 64, false,
		 efi_device_error, {}, false, earlier_fate::kept, no_seed_warning + retaining_note},
		{"allocation failing with an earlier table", raw_rng(), 0, false, 64, true, efi_out_of_resources, {},
		 false, earlier_fate::kept, allocation_warning + retaining_note},
		{"allocation failing without one", raw_rng(), 32, false, std::nullopt, true, efi_out_of_resources, {},
		 true, earlier_fate::none, allocation_warning},
	};
	for (const seed_case &c : cases) {
		SCOPED_TRACE(c.what);
		fake::firmware local;
		system_table = local.system_table();
		efi_boot_services *bs = local.system_table()->boot_services;
		if (c.rng)
			fake::offer_rng(local, *c.rng);
		if (c.variable_size)
			local.set_variable(variable_name, random_seed_record_guid, variable_attributes,
					   bytes(c.variable_size, variable_byte));
		random_seed_record *earlier = nullptr;
		if (c.earlier_size) {
			ASSERT_EQ(bs->allocate_pool(efi_acpi_reclaim_memory, sizeof *earlier + *c.earlier_size,
						    (void **)&earlier),
				  efi_success);
			earlier->size = *c.earlier_size;
			std::memset(earlier->bits, earlier_byte, *c.earlier_size);
			local.install_table(random_seed_record_guid, earlier);
		}
		local.mark();
		if (c.deletion_fails)
			local.fail("SetVariable", efi_write_protected);
		if (c.allocation_fails)
			local.fail("AllocatePool", efi_out_of_resources);

		EXPECT_EQ(install_random_seed_table(), c.status);

		auto *record = (random_seed_record *)local.table(random_seed_record_guid);
		bytes seed = expected_seed(c.seed);
		if (seed.empty()) {
			EXPECT_EQ(record, earlier) << "the table is the earlier one, or none";
		} else {
			ASSERT_NE(record, nullptr);
			ASSERT_NE(record, earlier);
			EXPECT_EQ(record->size, seed.size());
			EXPECT_EQ(bytes(record->bits, record->bits + record->size), seed);
			local.keep(record);
		}
		EXPECT_EQ(local.find_variable(variable_name, random_seed_record_guid).has_value(), c.variable_remains);
		if (c.earlier_size) {
			bool freed = false;
			for (const fake::call &f : local.calls_to("FreePool"))
				freed |= f.args[0] == (uint64_t)(uintptr_t)earlier;
			EXPECT_EQ(freed, c.earlier == earlier_fate::merged);
			if (c.earlier != earlier_fate::merged) {
				EXPECT_EQ(earlier->size, *c.earlier_size);
				EXPECT_EQ(bytes(earlier->bits, earlier->bits + earlier->size),
					  bytes(*c.earlier_size, earlier_byte));
			} else {
				EXPECT_EQ(bytes(earlier->bits, earlier->bits + *c.earlier_size),
					  bytes(*c.earlier_size, 0));
			}
		}
		// Every block the stub gave back was cleared first.
		for (const fake::call &f : local.calls_to("FreePool")) {
			const uint8_t *freed = (const uint8_t *)(uintptr_t)f.args[0];
			if (freed == (const uint8_t *)earlier)
				continue;
			for (uint32_t i = 0; i < record_size(c); i++)
				ASSERT_EQ(freed[i], 0) << "a released record keeps a seed byte at " << i;
		}
		EXPECT_EQ(local.console(), c.console);
		EXPECT_EQ(local.leaks(), fake::nothing);
		EXPECT_EQ(local.errors(), fake::nothing);
		system_table = nullptr;
	}
}

TEST_F(rng_seed, variable_bytes_that_do_not_count_are_cleared)
{
	// The variable is read into the record, then its deletion fails: the
	// bytes stay in the installed record's memory, but as zeros.
	fake::offer_rng(fw, raw_rng());
	fw.set_variable(variable_name, random_seed_record_guid, variable_attributes, bytes(40, variable_byte));
	fw.fail("SetVariable", efi_write_protected);
	ASSERT_EQ(install_random_seed_table(), efi_success);
	auto *record = (random_seed_record *)fw.table(random_seed_record_guid);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->size, 32u);
	EXPECT_EQ(bytes(record->bits + 32, record->bits + 72), bytes(40, 0));
}

// A size probe that reports a variable too large to be real.
efi_status EFIAPI huge_variable(const char16_t *, const efi_guid *, uint32_t *, efi_uintn *data_size, void *)
{
	*data_size = 0xffffffe0;
	return efi_buffer_too_small;
}

TEST_F(rng_seed, a_record_size_past_32_bits_is_refused_before_allocating)
{
	// With the RNG's 32 bytes and the size field the sum passes 4 GiB: a
	// record of the wrapped size would be overrun, so nothing is taken.
	fake::offer_rng(fw, raw_rng());
	fw.system_table()->runtime_services->get_variable = huge_variable;
	EXPECT_EQ(install_random_seed_table(), efi_out_of_resources);
	EXPECT_EQ(fw.calls_to("AllocatePool").size(), 0u);
	EXPECT_EQ(fw.console(), allocation_warning);
	EXPECT_EQ(fw.table(random_seed_record_guid), nullptr);
}

TEST_F(rng_seed, rng_get_bytes_uses_the_default_algorithm)
{
	uint8_t buffer[16] = {};
	EXPECT_EQ(rng_get_bytes(sizeof buffer, buffer), efi_not_found);
	fake::offer_rng(fw, default_only_rng());
	ASSERT_EQ(rng_get_bytes(sizeof buffer, buffer), efi_success);
	EXPECT_EQ(bytes(buffer, buffer + 16), bytes(16, 0xa5));
	fake::call last = fw.calls_to("Rng.GetRNG").back();
	EXPECT_EQ(last.detail, "default");
	EXPECT_EQ(last.args, (std::vector<uint64_t>{16}));
}

} // namespace
