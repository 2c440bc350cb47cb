// Messages and the fatal stop of the decompressor. Nothing here returns to
// a boot loader: a failure ends in a spin with the machine as it is.
#include "halt.h"

#include "char_output.h"
#include "divide.h"

extern "C" void show_message(const char *text)
{
	while (*text)
		char_output(*text++);
}

extern "C" void halt_with_message(const char *message)
{
	show_message("\n\n");
	show_message(message);
	show_message("\n\n -- System halted");
	halt_spin();
}

extern "C" void report_division_by_zero()
{
	halt_with_message("Attempting division by 0!");
}

extern "C" void report_bounds_overflow(const char *)
{
	halt_with_message("detected buffer overflow");
}
