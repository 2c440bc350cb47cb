// The Secure Boot state from the firmware's three variables.
#include <optional>
#include <string>
#include <vector>

#include "efi/secure_boot.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"

namespace {

constexpr uint32_t volatile_attributes = efi_variable_bootservice_access | efi_variable_runtime_access;
constexpr uint32_t stored_attributes = efi_variable_non_volatile | volatile_attributes;

struct stored {
	fake::bytes data;
	uint32_t attributes = stored_attributes;
};

const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\n";
const std::string undetermined = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";

const std::string read_secure_boot = "SecureBoot EFI_GLOBAL_VARIABLE";
const std::string read_setup_mode = "SetupMode EFI_GLOBAL_VARIABLE";
const std::string read_mok = "MokSBStateRT mok_variable_guid";

struct secure_boot_case {
	const char *what;
	std::optional<stored> secure_boot, setup_mode, mok_state;
	secure_boot_state expected;
	std::string console;
	std::vector<std::string> reads;
	// A GetVariable failure on this call (counted from 1), if any.
	size_t failing_read = 0;
};

// One fresh firmware per case: variables are never deleted here.
TEST(secure_boot, state_from_the_variables)
{
	const stored one{{1}}, zero{{0}}, two{{2}};
	const stored volatile_one{{1}, volatile_attributes};
	const std::vector<std::string> only_secure_boot = {read_secure_boot};
	const std::vector<std::string> two_reads = {read_secure_boot, read_setup_mode};
	const std::vector<std::string> all_reads = {read_secure_boot, read_setup_mode, read_mok};
	const secure_boot_case cases[] = {
		{"no SecureBoot", {}, one, volatile_one, secure_boot_off, "", only_secure_boot},
		{"SecureBoot 0", zero, zero, {}, secure_boot_off, "", two_reads},
		{"SecureBoot 0 in setup mode", zero, one, {}, secure_boot_off, "", two_reads},
		{"setup mode", one, one, {}, secure_boot_off, "", two_reads},
		{"enforced", one, zero, {}, secure_boot_on, enabled, all_reads},
		{"any value but 0 is set", two, zero, {}, secure_boot_on, enabled, all_reads},
		{"shim state 1, volatile", one, zero, volatile_one, secure_boot_off, "", all_reads},
		{"shim state 1, non-volatile", one, zero, one, secure_boot_on, enabled, all_reads},
		{"shim state 0", one, zero, stored{{0}, volatile_attributes}, secure_boot_on, enabled, all_reads},
		{"shim state 2", one, zero, stored{{2}, volatile_attributes}, secure_boot_on, enabled, all_reads},
		{"shim state of two bytes", one, zero, stored{{1, 0}, volatile_attributes}, secure_boot_on, enabled,
		 all_reads},
		{"no SetupMode, shim state 1", one, {}, volatile_one, secure_boot_off, "", all_reads},
		{"no SetupMode, no shim state", one, {}, {}, secure_boot_on, enabled, all_reads},
		{"SetupMode 2 is not setup mode", one, two, {}, secure_boot_on, enabled, all_reads},
		{"SetupMode of two bytes", one, stored{{1, 1}}, {}, secure_boot_on, enabled, all_reads},
		{"SecureBoot of two bytes", stored{{1, 0}}, zero, volatile_one, secure_boot_undetermined, undetermined,
		 only_secure_boot},
		{"SecureBoot unreadable", one, one, volatile_one, secure_boot_undetermined, undetermined,
		 only_secure_boot, 1},
		{"SetupMode unreadable", one, one, {}, secure_boot_on, enabled, all_reads, 2},
		{"shim state unreadable", one, zero, volatile_one, secure_boot_on, enabled, all_reads, 3},
	};
	for (const secure_boot_case &c : cases) {
		SCOPED_TRACE(c.what);
		fake::firmware fresh;
		system_table = fresh.system_table();
		if (c.secure_boot)
			fresh.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->data);
		if (c.setup_mode)
			fresh.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->data);
		if (c.mok_state)
			fresh.set_variable(u"MokSBStateRT", mok_variable_guid, c.mok_state->attributes, c.mok_state->data);
		if (c.failing_read)
			fresh.fail("GetVariable", efi_device_error, c.failing_read);

		EXPECT_EQ(query_secure_boot_state(), c.expected);
		EXPECT_EQ(fresh.console(), c.console);
		std::vector<std::string> reads;
		for (const fake::call &call : fresh.calls_to("GetVariable")) {
			reads.push_back(call.detail);
			EXPECT_EQ(call.args[0], 1u) << call.detail << ": one byte offered";
		}
		EXPECT_EQ(reads, c.reads);
		EXPECT_EQ(fresh.names().size(), reads.size()) << "nothing but GetVariable";
		EXPECT_EQ(fresh.leaks(), fake::nothing);
		EXPECT_EQ(fresh.errors(), fake::nothing);
		system_table = nullptr;
	}
}

class secure_boot_query : public fake::firmware_test {};

TEST_F(secure_boot_query, variables_under_other_vendors_do_not_count)
{
	fw.set_variable(u"SecureBoot", mok_variable_guid, stored_attributes, {1});
	EXPECT_EQ(query_secure_boot_state(), secure_boot_off);

	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored_attributes, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, stored_attributes, {0});
	fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, volatile_attributes, {1});
	EXPECT_EQ(query_secure_boot_state(), secure_boot_on);
	EXPECT_EQ(fw.console(), enabled);
}

TEST_F(secure_boot_query, repeats_its_answer)
{
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored_attributes, {1});
	fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, stored_attributes, {0});
	EXPECT_EQ(query_secure_boot_state(), secure_boot_on);
	EXPECT_EQ(query_secure_boot_state(), secure_boot_on);
	EXPECT_EQ(fw.console(), enabled + enabled);
	EXPECT_TRUE(fw.find_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE).has_value());
	EXPECT_EQ(fw.calls_to("SetVariable").size(), 0u);
}

} // namespace
