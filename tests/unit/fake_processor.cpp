// The processor-state boundary of the stub, answered from fake::cpu().
#include "fake_processor.h"

#include "efi/cpu_state.h"
#include "fake_firmware.h"

namespace fake {

processor &cpu()
{
	static processor live;
	return live;
}

namespace {

stub_reset reset_processor([] { cpu() = {cpsr_svc, sctlr_mmu_on, hsctlr_mmu_off, id_mmfr0_lpae, 0, 0}; });

} // namespace

} // namespace fake

uint32_t read_cpsr()
{
	return fake::cpu().cpsr;
}

uint32_t read_sctlr()
{
	fake::cpu().sctlr_reads++;
	return fake::cpu().sctlr;
}

uint32_t read_hsctlr()
{
	fake::cpu().hsctlr_reads++;
	return fake::cpu().hsctlr;
}

uint32_t read_id_mmfr0()
{
	return fake::cpu().id_mmfr0;
}
