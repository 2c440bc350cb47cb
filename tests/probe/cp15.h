// The processor registers the probe reports, one named reader each. Which of
// them exist depends on the core and the mode: probe.cpp decides, these only
// read.
#pragma once

#include <stdint.h>

#define PROBE_CP15_READ(name, opc1, crn, crm, opc2)                                   \
	inline uint32_t name()                                                        \
	{                                                                             \
		uint32_t value;                                                       \
		asm volatile("mrc p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2     \
			     : "=r"(value));                                          \
		return value;                                                         \
	}

namespace cp15 {

PROBE_CP15_READ(midr, 0, c0, c0, 0)
PROBE_CP15_READ(id_pfr1, 0, c0, c1, 1)
PROBE_CP15_READ(sctlr, 0, c1, c0, 0)
PROBE_CP15_READ(ttbr0, 0, c2, c0, 0)
PROBE_CP15_READ(ttbcr, 0, c2, c0, 2)
PROBE_CP15_READ(dacr, 0, c3, c0, 0)

PROBE_CP15_READ(hsctlr, 4, c1, c0, 0)
PROBE_CP15_READ(hcr, 4, c1, c1, 0)
PROBE_CP15_READ(hcptr, 4, c1, c1, 2)
PROBE_CP15_READ(hstr, 4, c1, c1, 3)
PROBE_CP15_READ(hvbar, 4, c12, c0, 0)

// Protection unit of the ARMv4/v5 cores: cacheable, bufferable and access
// permission bits, data side (opc2 0) and instruction side (opc2 1).
PROBE_CP15_READ(mpu_cacheable_d, 0, c2, c0, 0)
PROBE_CP15_READ(mpu_cacheable_i, 0, c2, c0, 1)
PROBE_CP15_READ(mpu_bufferable, 0, c3, c0, 0)
PROBE_CP15_READ(mpu_access_d, 0, c5, c0, 0)
PROBE_CP15_READ(mpu_access_i, 0, c5, c0, 1)
PROBE_CP15_READ(mpu_region0, 0, c6, c0, 0)
PROBE_CP15_READ(mpu_region1, 0, c6, c1, 0)
PROBE_CP15_READ(mpu_region2, 0, c6, c2, 0)
PROBE_CP15_READ(mpu_region3, 0, c6, c3, 0)
PROBE_CP15_READ(mpu_region4, 0, c6, c4, 0)
PROBE_CP15_READ(mpu_region5, 0, c6, c5, 0)
PROBE_CP15_READ(mpu_region6, 0, c6, c6, 0)
PROBE_CP15_READ(mpu_region7, 0, c6, c7, 0)

// The generic timer's physical count (CNTPCT). Encoded by hand (mrrc p15, 0,
// r0, r1, c14): the ARMv4 baseline has no 64-bit transfer.
inline uint64_t cntpct()
{
	register uint32_t low asm("r0");
	register uint32_t high asm("r1");
	asm volatile(".inst 0xec510f0e" : "=r"(low), "=r"(high));
	return (uint64_t)high << 32 | low;
}

} // namespace cp15

#undef PROBE_CP15_READ
