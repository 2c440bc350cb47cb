// The wait for a key stroke with a timeout, against the fake firmware's
// console input, its events and its failures.
#include <string>
#include <vector>

#include "efi/key_wait.h"
#include "fake_firmware.h"

namespace {

constexpr uint32_t ten_seconds = 10000000;

class key_wait : public fake::firmware_test {
protected:
	key_wait() : fake::firmware_test(with_console_input()) {}

	static fake::config with_console_input()
	{
		fake::config c;
		c.console_input = true;
		return c;
	}
};

struct wait_case {
	const char *what;
	bool key;
	const char *failing; // the call that fails, or null
	efi_status status;
	std::vector<std::string> calls;
};

const std::vector<std::string> whole_wait = {"CreateEvent", "SetTimer", "WaitForEvent", "ConIn.ReadKeyStroke",
					     "CloseEvent"};
const std::vector<std::string> timed_out = {"CreateEvent", "SetTimer", "WaitForEvent", "CloseEvent"};

// The timer event exists from CreateEvent on and is closed on every path
// after it.
TEST_F(key_wait, returns_a_key_a_timeout_or_the_failing_status)
{
	const wait_case cases[] = {
		{"a key", true, nullptr, efi_success, whole_wait},
		{"no key", false, nullptr, efi_timeout, timed_out},
		{"CreateEvent fails", true, "CreateEvent", efi_out_of_resources, {"CreateEvent"}},
		{"SetTimer fails", true, "SetTimer", efi_invalid_parameter, {"CreateEvent", "SetTimer", "CloseEvent"}},
		{"WaitForEvent fails", true, "WaitForEvent", efi_unsupported, timed_out},
		{"ReadKeyStroke fails", true, "ConIn.ReadKeyStroke", efi_device_error, whole_wait},
	};
	efi_simple_text_input_protocol *input = fw.system_table()->con_in;
	for (const wait_case &c : cases) {
		efi_input_key left;
		while (input->read_key_stroke(input, &left) == efi_success) {
		}
		fw.clear_calls();
		fw.mark();
		if (c.key)
			fw.queue_key(u'k', 0x17);
		if (c.failing)
			fw.fail(c.failing, c.status);
		efi_input_key key = {0x5a5a, u'z'};
		EXPECT_EQ(wait_for_key_or_timeout(ten_seconds, &key), c.status) << c.what;
		EXPECT_EQ(fw.names(), c.calls) << c.what;
		if (c.status == efi_success) {
			EXPECT_EQ(key.unicode_char, u'k');
			EXPECT_EQ(key.scan_code, 0x17);
		}
		EXPECT_EQ(fw.leaks(), fake::nothing) << c.what;
		EXPECT_EQ(fw.console(), "") << c.what;
	}
}

// A relative timer of the timeout in 100 ns units, counted in 64 bits. (The
// key event comes first in the wait: the fake answers a waiting key with its
// event's index, which the stub took for the key's above.)
TEST_F(key_wait, arms_a_relative_timer_and_waits_on_the_key_first)
{
	efi_input_key key;
	for (uint32_t microseconds : {ten_seconds, 0xffffffffu}) {
		fw.clear_calls();
		EXPECT_EQ(wait_for_key_or_timeout(microseconds, &key), efi_timeout);
		std::vector<fake::call> created = fw.calls_to("CreateEvent");
		ASSERT_EQ(created.size(), 1u);
		EXPECT_EQ(created[0].args[0], efi_evt_timer);
		EXPECT_EQ(created[0].args[2], 0u) << "no notification function";
		std::vector<fake::call> timer = fw.calls_to("SetTimer");
		ASSERT_EQ(timer.size(), 1u);
		EXPECT_EQ(timer[0].args[1], efi_timer_relative);
		EXPECT_EQ(timer[0].args[2], (uint64_t)microseconds * 10);
		std::vector<fake::call> wait = fw.calls_to("WaitForEvent");
		ASSERT_EQ(wait.size(), 1u);
		EXPECT_EQ(wait[0].args[0], 2u);
		EXPECT_EQ(fw.calls_to("CloseEvent")[0].args[0], timer[0].args[0]) << "the timer is what is closed";
	}
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

class key_wait_without_console_input : public fake::firmware_test {};

TEST_F(key_wait_without_console_input, is_unsupported)
{
	efi_input_key key;
	EXPECT_EQ(wait_for_key_or_timeout(ten_seconds, &key), efi_unsupported);
	EXPECT_EQ(fw.names(), fake::nothing);
}

} // namespace
