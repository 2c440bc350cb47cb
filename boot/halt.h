// The decompressor's messages and its fatal stop.
#pragma once

extern "C" {
// Hands every character of a NUL-terminated text to the character output.
void show_message(const char *text);
// "\n\n", the message, "\n\n -- System halted", then spins for ever.
[[noreturn]] void halt_with_message(const char *message);
// The stop hook of checked string operations; the name is not shown.
[[noreturn]] void report_bounds_overflow(const char *routine);
// Spins on one branch for ever, changing no processor state.
[[noreturn]] void halt_spin();

// The start-up road's stops: a size word that carries the kernel or the
// moved image past 4 GiB, a device tree where the road is about to write.
[[noreturn]] void stop_kernel_past_top();
[[noreturn]] void stop_move_past_top();
[[noreturn]] void stop_tree_over_image();
[[noreturn]] void stop_tree_over_kernel();
[[noreturn]] void stop_tree_over_destination();
}
