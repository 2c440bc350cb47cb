// The fake firmware behaves as real firmware does where the stub relies on it.
#include "fake_firmware.h"

namespace {

using fake::firmware_test;

TEST_F(firmware_test, system_table_signature)
{
	EXPECT_EQ(fw.system_table()->header.signature, 0x5453595320494249ull);
}

} // namespace
