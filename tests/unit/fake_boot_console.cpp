/*
 * Console text and payload bytes live in function-local statics, built on first use and returned
 * by reference, so a test and the replaced boundary functions share them.
 */
#include "fake_boot_console.h"

#include "boot/char_output.h"
#include "boot/halt.h"
#include "boot/payload.h"

std::string &console_text()
{
	static std::string text;
	return text;
}

std::vector<uint8_t> &fake_payload()
{
	static std::vector<uint8_t> bytes;
	return bytes;
}

extern "C" void char_output(char c)
{
	console_text() += c;
}

extern "C" void halt_spin()
{
	throw halted{};
}

const uint8_t *payload_begin()
{
	return fake_payload().data();
}

const uint8_t *payload_finish()
{
	return fake_payload().data() + fake_payload().size();
}
