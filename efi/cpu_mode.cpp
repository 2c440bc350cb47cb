/*
 * Captures the processor's status word and control register in two pairs, one at the start and one
 * at the exit. record_entry_cpu_mode allocates the record and publishes it as a configuration
 * table, so record_exit_cpu_mode only has to write its pair into the same block. On a processor
 * without LPAE the table is withdrawn and the boot ends with efi_unsupported.
 */
#include "efi/cpu_mode.h"

#include "efi/cpu_state.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

cpu_mode_record *cpu_mode_record_ptr;

namespace {

// VMSA support field of ID_MMFR0, read as a signed 4-bit number: 5 and up
// include the long-descriptor translation format.
constexpr int32_t vmsa_with_lpae = 5;

bool in_hyp_mode(uint32_t cpsr)
{
	return (cpsr & cpsr_mode_mask) == cpsr_mode_hyp;
}

uint32_t control_register_for(uint32_t cpsr)
{
	return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

bool has_lpae()
{
	// The two shifts sign-extend bits 3 to 0: 5 stays 5 and passes, while 0xf becomes -1 and
	// fails.
	int32_t vmsa = (int32_t)(read_id_mmfr0() << 28) >> 28;
	return vmsa >= vmsa_with_lpae;
}

} // namespace

efi_status record_entry_cpu_mode()
{
	uint32_t cpsr = read_cpsr();
	uint32_t control = control_register_for(cpsr);
	stub_log(LOG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
		 (control & control_mmu_enable) ? "en" : "dis");

	efi_boot_services *boot = system_table->boot_services;
	efi_status status = boot->allocate_pool(efi_loader_data, sizeof(cpu_mode_record), (void **)&cpu_mode_record_ptr);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: allocate_pool() failed\n");
		return status;
	}
	cpu_mode_record_ptr->entry_cpsr = cpsr;
	cpu_mode_record_ptr->entry_sctlr = control;
	status = boot->install_configuration_table(&cpu_mode_record_guid, cpu_mode_record_ptr);
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: install_configuration_table() failed\n");
		boot->free_pool(cpu_mode_record_ptr);
		return status;
	}
	if (has_lpae())
		return efi_success;
	stub_log(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
	// Installing null removes the table entry, which must go before the block it points to is
	// freed.
	boot->install_configuration_table(&cpu_mode_record_guid, nullptr);
	boot->free_pool(cpu_mode_record_ptr);
	return efi_unsupported;
}

// Needs a successful record_entry_cpu_mode first, because it writes through the shared pointer.
void record_exit_cpu_mode()
{
	uint32_t cpsr = read_cpsr();
	cpu_mode_record_ptr->exit_cpsr = cpsr;
	cpu_mode_record_ptr->exit_sctlr = control_register_for(cpsr);
}
