// The base fixture of the stub tests: a fresh fake, the stub's globals as
// at load, and a failure for every test error the fake recorded.
#include "fake_firmware.h"

#include "efi/printer.h"
#include "efi/system_table.h"

namespace fake {

namespace {

std::vector<std::function<void()>> &resets()
{
	static std::vector<std::function<void()>> list;
	return list;
}

} // namespace

stub_reset::stub_reset(std::function<void()> reset)
{
	resets().push_back(std::move(reset));
}

firmware_test::firmware_test(const config &c) : fw(c) {}

void firmware_test::SetUp()
{
	system_table = fw.system_table();
	log_threshold = 7;
	for (const auto &reset : resets())
		reset();
}

void firmware_test::TearDown()
{
	EXPECT_EQ(fw.errors(), nothing) << "the fake firmware caught misuse";
	system_table = nullptr;
}

} // namespace fake
