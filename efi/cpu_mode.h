// The processor mode and MMU state at the start of the boot sequence and
// just before the hand-over, published for the kernel; and the refusal of
// processors without the Large Physical Address Extension.
#pragma once

#include "efi/uefi_types.h"

struct cpu_mode_record {
	uint32_t entry_cpsr;
	uint32_t entry_sctlr; // HSCTLR when entry_cpsr is in HYP mode
	uint32_t exit_cpsr;
	uint32_t exit_sctlr;  // HSCTLR when exit_cpsr is in HYP mode
};
static_assert(sizeof(cpu_mode_record) == 16, "CPU-mode record");

extern cpu_mode_record *cpu_mode_record_ptr;

efi_status record_entry_cpu_mode();
void record_exit_cpu_mode();
