// ARM semihosting calls for test programs run under QEMU (user or system
// mode): text output and the exit status.
#pragma once

#include <stdint.h>

namespace semihosting {

inline uint32_t call(uint32_t op, const void *arg)
{
	register uint32_t r0 asm("r0") = op;
	register const void *r1 asm("r1") = arg;
	asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
	return r0;
}

inline void write(const char *text)
{
	call(0x04, text);
}

[[noreturn]] inline void exit(bool success)
{
	// ADP_Stopped_ApplicationExit makes QEMU exit 0, RunTimeErrorUnknown 1.
	call(0x18, (const void *)(uintptr_t)(success ? 0x20026 : 0x20023));
	for (;;) {
	}
}

} // namespace semihosting
