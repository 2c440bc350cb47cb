// The benchmark's near-empty kernel: it reads the generic timer a fixed few
// instructions after its entry and reports the reading as the probe does,
// so that under -icount the boot of an image around it is the boot's fixed
// cost, with next to nothing to unpack.
#include <stdint.h>

#include "cp15.h"
#include "semihosting.h"

extern "C" [[noreturn]] void empty_kernel_main()
{
	const uint64_t ticks = cp15::cntpct();
	char line[32];
	char *p = line;
	for (const char *key = "cntpct=0x"; *key;)
		*p++ = *key++;
	for (int shift = 60; shift >= 0; shift -= 4)
		*p++ = "0123456789abcdef"[(ticks >> shift) & 0xf];
	*p++ = '\n';
	*p = 0;
	semihosting::write(line);
	semihosting::exit(true);
}
