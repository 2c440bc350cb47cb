// Division routines of the ARM run-time ABI. The processors this image runs
// on may lack a divide instruction, so the compiler calls these; they use
// shift and subtract only. The pair results come back in r0 (quotient) and
// r1 (remainder), which is how a 64-bit return value is passed.
#include "divide.h"

#include <stdint.h>

namespace {

struct quotient_remainder {
	uint32_t quotient;
	uint32_t remainder;
};

quotient_remainder divide_unsigned(uint32_t n, uint32_t d)
{
	if (d == 0)
		report_division_by_zero();
	uint32_t q = 0;
	uint32_t r = 0;
	for (int bit = 31; bit >= 0; bit--) {
		r = (r << 1) | ((n >> bit) & 1);
		if (r >= d) {
			r -= d;
			q |= 1u << bit;
		}
	}
	return {q, r};
}

uint64_t pack(uint32_t low, uint32_t high)
{
	return (uint64_t)high << 32 | low;
}

uint32_t magnitude(int32_t v)
{
	return v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
}

} // namespace

extern "C" {

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d)
{
	return divide_unsigned(n, d).quotient;
}

uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d)
{
	quotient_remainder qr = divide_unsigned(n, d);
	return pack(qr.quotient, qr.remainder);
}

int32_t __aeabi_idiv(int32_t n, int32_t d)
{
	uint32_t q = divide_unsigned(magnitude(n), magnitude(d)).quotient;
	return (n < 0) != (d < 0) ? (int32_t)(0u - q) : (int32_t)q;
}

uint64_t __aeabi_idivmod(int32_t n, int32_t d)
{
	quotient_remainder qr = divide_unsigned(magnitude(n), magnitude(d));
	uint32_t q = (n < 0) != (d < 0) ? 0u - qr.quotient : qr.quotient;
	uint32_t r = n < 0 ? 0u - qr.remainder : qr.remainder;
	return pack(q, r);
}

} // extern "C"
