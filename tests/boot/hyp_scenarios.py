"""Emulated boots of the image entered in HYP mode: it works in SVC mode and
enters the kernel in HYP mode through its exit vectors, with the HYP state
neutral; and the HYP stub on its own, called by the shim's HYP actions."""
import shim
from scenarios import (HYP_VIRT, KERNEL_DTB, LARGE, PROBE, RAM_TREE, TREE_AT, VIRT_RAM, At, KernelBoot, Scenario,
                       ShimAction, ShimBoot, add, kernel_entry, ram_start_of)

GICV3 = ",gic-version=3"


def hyp_kernel_entry(r1, r2, load):
    """The kernel entry contract for an image entered in HYP mode."""
    return {**kernel_entry(r1, r2, load), "mode": "hyp", "abort_masked": 1, "hsctlr": 0, "hyp_mmu": 0,
            "hyp_dcache": 0, "hvbar": At("hyp_exit_vectors"), "hcr": 0, "hstr": 0, "hcptr": 0}


for cpu, gic in (("cortex-a15", ""), ("cortex-a7", ""), ("cortex-a15", GICV3), ("cortex-a7", GICV3)):
    tag = cpu.replace("cortex-", "") + gic.replace(",gic-version=", "_gicv")
    machine = HYP_VIRT + gic
    kernel = VIRT_RAM + 0x8000
    add(Scenario("hyp_%s_qemu_loader_relocates" % tag, cpu, KernelBoot(), file=LARGE, machine=machine,
                 placement="relocates", expect=hyp_kernel_entry(0xFFFFFFFF, KERNEL_DTB, kernel)))
    add(Scenario("hyp_%s_qemu_loader_small_kernel" % tag, cpu, KernelBoot(), machine=machine,
                 placement="kernel_below_code", expect=hyp_kernel_entry(0xFFFFFFFF, KERNEL_DTB, kernel)))
for cpu in ("cortex-a15", "cortex-a7"):
    tag = cpu.replace("cortex-", "")
    at = 0x48008000
    add(Scenario("hyp_%s_shim_at_kernel_address_relocates" % tag, cpu, ShimBoot(at, 0x4321, 0, cpsr=shim.CPSR_HYP),
                 file=LARGE, machine=HYP_VIRT, placement="relocates",
                 expect={**hyp_kernel_entry(0x4321, 0, at), "dtb": "no"}))
    at = 0x48100000
    add(Scenario("hyp_%s_shim_kernel_below_code" % tag, cpu,
                 ShimBoot(at, 0x8E0, TREE_AT, cpsr=shim.CPSR_HYP, device_tree=RAM_TREE), machine=HYP_VIRT,
                 placement="kernel_below_code", tree_intact=True,
                 expect=hyp_kernel_entry(0x8E0, TREE_AT, ram_start_of(at) + 0x8000)))
# integratorcp with a Cortex-A15 starts it in HYP mode too, with no GIC
# system registers; both processor baselines.
for build in ("armv7_a", "armv4_semihosting"):
    board = dict(machine="integratorcp", memory="128M", build=build)
    add(Scenario("hyp_integratorcp_%s_relocates" % build, "cortex-a15", KernelBoot(), file=LARGE, **board,
                 placement="relocates", expect=hyp_kernel_entry(0x113, 0x100, 0x8000)))
    add(Scenario("hyp_integratorcp_%s_small_kernel" % build, "cortex-a15", KernelBoot(), **board,
                 placement="kernel_below_code", expect=hyp_kernel_entry(0x113, 0x100, 0x8000)))

# The HYP stub on its own, called by the shim: hyp_mode_prepare in HYP mode
# over HYP registers set to values it must not leave, then its hypervisor
# calls from SVC mode. MIDR, MPIDR and HDCR.HPMN are QEMU's for the core.
STUB_AT = 0x40200000
CORES = {"cortex-a15": (0x414FC0F0, 6), "cortex-a7": (0x410FC075, 4)}
for cpu, gic in (("cortex-a15", ""), ("cortex-a7", GICV3)):
    midr, hpmn = CORES[cpu]
    tag = cpu.replace("cortex-", "") + gic.replace(",gic-version=", "_gicv")
    neutral = {"prepare_r4": 0x1A, "prepare_changed": 0, "prepare_hvbar": At("hyp_vectors"), "prepare_hcr": 0, "prepare_hcptr": 0,
               "prepare_hstr": 0, "prepare_hsctlr": 0, "prepare_hdcr": hpmn, "prepare_sctlr": 0x00C50078,
               "prepare_vpidr": midr, "mpidr": 0x80000000, "prepare_vmpidr": 0x80000000}
    if gic:
        neutral["prepare_ich_hcr"] = 0
    calls = {"unknown_r0": 0x0BADCA11, "unknown_r1": 0x12345678, "unknown_changed": 0,
             "continue_r0": 1, "continue_r1": At("continue_in_hyp", "shim"), "continue_mode": 0x1A,
             "continue_hvbar": At("hyp_vectors"),
             "branch_r0": 1, "branch_r1": At("branch_in_hyp", "shim"), "branch_mode": 0x1A, "branch_returned": 1,
             "set_r0": 0, "set_r1": At("shim_hyp_vectors", "shim"), "set_changed": 0,
             "trap_hvbar": At("shim_hyp_vectors", "shim")}
    add(Scenario("hyp_stub_%s_calls" % tag, cpu,
                 ShimAction(STUB_AT, shim.ACTION_HYP_CALLS, extra=(At("hvc_branch_in_hyp"),)),
                 machine=HYP_VIRT + gic, expect={**neutral, **calls}))
    # Called in SVC mode it must change r4 alone and leave every preset.
    preset = {"hvbar": At("shim_hyp_vectors", "shim"), "hcr": 0x80000, "hcptr": 0xC00, "hstr": 0x8000,
              "hsctlr": 0x1000, "hdcr": hpmn | 0x40, "sctlr": 0x00CD0058, "vpidr": 0x41234560, "vmpidr": 0x80000F00}
    if gic:
        preset["ich_hcr"] = 0x400
    add(Scenario("hyp_stub_%s_prepare_in_svc" % tag, cpu, ShimAction(STUB_AT, shim.ACTION_HYP_PREPARE_IN_SVC),
                 machine=HYP_VIRT + gic,
                 expect={"prepare_r4": 0x13, "prepare_changed": 0,
                         **{"preset_" + key: value for key, value in preset.items()},
                         **{"trap_" + key: value for key, value in preset.items()}}))
# Still in HYP mode with the HYP MMU and caches on, as a firmware may leave
# it, and hyp_exit_vectors installed: the HVC inside hvc_write_hvbar goes
# to the kernel with the HYP MMU and data cache off (the I bit stays).
kernel = 0x40400000
add(Scenario("hyp_stub_exit_with_hyp_mmu_on", "cortex-a15",
             ShimAction(STUB_AT, shim.ACTION_HYP_EXIT_MMU_ON, target="hvc_write_hvbar",
                        extra=(At("hyp_exit_vectors"), kernel), r1=0x5A5, r2=TREE_AT, kernel=PROBE, kernel_at=kernel),
             machine=HYP_VIRT,
             expect={"r0": 0, "r1": 0x5A5, "r2": TREE_AT, "mode": "hyp", "hash": "ok", "load": kernel,
                     "hsctlr": 0x1000, "hyp_mmu": 0, "hyp_dcache": 0, "hvbar": At("hyp_exit_vectors")}))
