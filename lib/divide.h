// Division routines of the ARM run-time ABI and the hook they call on a
// zero divisor.
#pragma once

#include <stdint.h>

extern "C" {
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);
int32_t __aeabi_idiv(int32_t n, int32_t d);
uint64_t __aeabi_idivmod(int32_t n, int32_t d);

// Stops the machine; provided by the decompressor's fatal stop.
[[noreturn]] void report_division_by_zero();
}
