// A small raw kernel for the image's own tests: reports the registers it was
// entered with and whether its fill arrived intact, then exits through
// semihosting.
#include "semihosting.h"

extern "C" const uint32_t fill_start[];
extern "C" const uint32_t fill_end[];

namespace {

void write_hex(const char *key, uint32_t value)
{
	char text[20];
	char *p = text;
	*p++ = ' ';
	while (*key)
		*p++ = *key++;
	*p++ = '=';
	for (int shift = 28; shift >= 0; shift -= 4)
		*p++ = "0123456789abcdef"[(value >> shift) & 0xf];
	*p = 0;
	semihosting::write(text);
}

bool fill_intact()
{
	uint32_t expected = 0;
	for (const uint32_t *p = fill_start; p != fill_end; p++, expected += 0x9e3779b9)
		if (*p != expected)
			return false;
	return true;
}

} // namespace

extern "C" [[noreturn]] void kernel_main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t cpsr)
{
	semihosting::write("test_kernel");
	write_hex("r0", r0);
	write_hex("r1", r1);
	write_hex("r2", r2);
	write_hex("cpsr", cpsr);
	bool intact = fill_intact();
	semihosting::write(intact ? " fill=ok\n" : " fill=bad\n");
	semihosting::exit(intact);
}
