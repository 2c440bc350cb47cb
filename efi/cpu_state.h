// The processor state the stub reads: the current program status and the
// system control registers. One small boundary, so that host tests can give
// any value.
#pragma once

#include <stdint.h>

constexpr uint32_t cpsr_mode_mask = 0x1f;
constexpr uint32_t cpsr_mode_hyp = 0x1a;
constexpr uint32_t control_mmu_enable = 1;

uint32_t read_cpsr();
// SCTLR, and HSCTLR (readable only in HYP mode).
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();
