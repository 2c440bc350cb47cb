// RAM start for the kernel placement. Runs before the GOT is fixed up, so it
// is compiled to reach everything relative to the program counter.
#include <stdint.h>

extern "C" uint32_t dt_select_ram_start(uint32_t guess, const void *)
{
	return guess;
}
