// Characters to the debugger's console through semihosting SYS_WRITEC.
#include "char_output.h"

extern "C" void char_output(char c)
{
	register unsigned op asm("r0") = 0x03;
	register const char *arg asm("r1") = &c;
	asm volatile("svc 0x123456" : "+r"(op) : "r"(arg), "m"(c) : "memory", "lr");
}
