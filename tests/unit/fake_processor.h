// The processor the stub reads on the host: CPSR, SCTLR, HSCTLR and ID_MMFR0
// are whatever a test sets, and a read of HSCTLR, which only HYP mode may
// make on real hardware, is noted.
#pragma once

#include <cstdint>

namespace fake {

struct processor {
	uint32_t cpsr;
	uint32_t sctlr;
	uint32_t hsctlr;
	uint32_t id_mmfr0;
	// Reads since the last reset, by register.
	uint32_t hsctlr_reads;
	uint32_t sctlr_reads;
};

// Modes and bits as the tests write them.
// SVC with IRQ and FIQ unmasked, as EDK2 enters an application.
constexpr uint32_t cpsr_svc = 0x600f0113;
// HYP with IRQ and FIQ masked, as U-Boot's bootefi in HYP.
constexpr uint32_t cpsr_hyp = 0x600001da;
constexpr uint32_t sctlr_mmu_on = 0x00c5187d;
constexpr uint32_t sctlr_mmu_off = 0x00c50878;
constexpr uint32_t hsctlr_mmu_on = 0x30c51005;
constexpr uint32_t hsctlr_mmu_off = 0x30c50830;
// A Cortex-A15's ID_MMFR0: VMSAv7 with the long-descriptor format.
constexpr uint32_t id_mmfr0_lpae = 0x10201105;

// The live values; reset before every test to SVC, MMU on, LPAE present.
processor &cpu();

} // namespace fake
