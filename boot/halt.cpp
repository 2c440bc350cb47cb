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

// The start-up road's own stops, reached before the GOT fix-up and the bss
// clear: they need nothing but the stack and their text.
extern "C" void stop_kernel_past_top()
{
	halt_with_message("Kernel size word passes the end of the address space");
}

extern "C" void stop_move_past_top()
{
	halt_with_message("No room below 4 GiB to move the image above the kernel");
}

extern "C" void stop_tree_over_image()
{
	halt_with_message("Device tree overlaps the image's bss, stack or heap");
}

extern "C" void stop_tree_over_kernel()
{
	halt_with_message("Device tree overlaps the kernel or its section table");
}

extern "C" void stop_tree_over_destination()
{
	halt_with_message("Device tree overlaps the place the image moves to");
}
