// The end of every fatal stop.
#include "halt.h"

extern "C" void halt_spin()
{
	for (;;)
		asm volatile("");
}
