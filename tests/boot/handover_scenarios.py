"""Boots through the hand-over entry: the shim leaves the processor in each
state UEFI firmware may hand over in (SVC or HYP, MMU on or off) and calls
enter_decompressor as the EFI stub does. The image sits where a firmware
would load it, well above the kernel, whose address leaves room for a
section table 16 KiB below it."""
import scenarios as s
import shim
from cache_scenarios import v7_left
from hyp_scenarios import hyp_kernel_entry

AT = 0x4C000000
KERNEL = 0x40208000
M, C, CP15BEN, Z, I, TE = 1 << 0, 1 << 2, 1 << 5, 1 << 11, 1 << 12, 1 << 30
# EDK2 enters an application with SCTLR 0x00c5187d: QEMU's reset value with
# these bits set. QEMU resets HSCTLR to 0.
EDK2_SCTLR_BITS = M | C | Z | I
SCTLR_RESET = 0x00C50078
HSCTLR_RESET = 0


def in_hyp(boot):
    return boot.cpsr & 0x1F == 0x1A


def kernel_entry(boot):
    """The kernel entry contract on the firmware path: in HYP mode as for an
    image entered in HYP mode, or in SVC mode with the masks the firmware
    left."""
    if in_hyp(boot):
        return hyp_kernel_entry(0xFFFFFFFF, boot.device_tree.at, boot.kernel)
    return {**s.kernel_entry(0xFFFFFFFF, boot.device_tree.at, boot.kernel), "irq_masked": boot.cpsr >> 7 & 1,
            "fiq_masked": boot.cpsr >> 6 & 1, "abort_masked": boot.cpsr >> 8 & 1}


def left(boot):
    """What else the kernel finds. With the MMU off at the call the image
    switched caches on over its own section table (in SVC mode, also after a
    drop from HYP). Under the firmware's MMU it built no table and kept the
    firmware's translation registers, clearing only M and C (in HYP also TE,
    so that the exit's hypervisor call is taken in ARM state, and setting
    HYP mode's own CP15BEN, which its cache cleans need)."""
    if boot.firmware_map is None:
        return v7_left(boot.kernel)
    if in_hyp(boot):
        return {"hsctlr": (HSCTLR_RESET | boot.firmware_map.control_bits | CP15BEN) & ~(M | C | TE)}
    return {"sctlr": (SCTLR_RESET | boot.firmware_map.control_bits) & ~(M | C), "ttbcr": 0,
            "ttbr0": boot.firmware_map.table | 0x48, "dacr": 1, "table_cacheable": 0}


def cache_syncs(boot):
    """The hand-over's two cleans and the road's final one: the code from
    the table walker to the entry's end with cache_off_bit clear, the whole
    tree with cache_off_bit as the entry chose it (set with the MMU off),
    and the kernel; from HYP mode with the HYP MMU off the last two in SVC
    mode, where the image then works."""
    cache_off = 1 if boot.firmware_map is None else 0
    mode = boot.cpsr & 0x1F
    working_mode = 0x13 if in_hyp(boot) and boot.firmware_map is None else mode

    def expected(image, tree):
        return [{"r0": boot.at + image.symbol("cpu_table_dispatch"),
                 "r1": boot.at + image.symbol("enter_decompressor_end"), "r4": boot.kernel, "mode": mode},
                {"r0": boot.device_tree.at, "r1": boot.device_tree.at + len(tree), "r4": boot.kernel | cache_off,
                 "mode": working_mode},
                {"r0": boot.kernel, "r1": boot.kernel + image.unpacked_size, "r4": boot.kernel, "mode": working_mode}]
    return s.Calls("cpu_cache_sync", expected)


ARMV4 = "armv4_semihosting"
CASES = (
    ("svc_mmu_off", "cortex-a15", "virt", 0x153, None, "armv7_a"),
    ("svc_mmu_off", "cortex-a7", "virt", shim.CPSR_SVC, None, "armv7_a"),
    ("svc_mmu_on", "cortex-a15", "virt", shim.CPSR_SVC_UNMASKED, s.FirmwareMap(EDK2_SCTLR_BITS), "armv7_a"),
    ("svc_mmu_on", "cortex-a7", "virt", 0x93, s.FirmwareMap(EDK2_SCTLR_BITS), "armv7_a"),
    ("hyp_mmu_off", "cortex-a15", s.HYP_VIRT, shim.CPSR_HYP, None, "armv7_a"),
    ("hyp_mmu_off", "cortex-a7", s.HYP_VIRT, shim.CPSR_HYP, None, "armv7_a"),
    ("hyp_mmu_on", "cortex-a15", s.HYP_VIRT, shim.CPSR_HYP, s.FirmwareMap(M | C | I), "armv7_a"),
    ("hyp_mmu_on", "cortex-a7", s.HYP_VIRT, shim.CPSR_HYP, s.FirmwareMap(M | C | I), "armv7_a"),
    # Left with TE set, HYP would take the exit's hypervisor call in Thumb state.
    ("hyp_mmu_on_te", "cortex-a15", s.HYP_VIRT, shim.CPSR_HYP, s.FirmwareMap(M | C | I | TE), "armv7_a"),
    # The image of the ARMv4 baseline, whose HYP code is built for ARMv7 apart.
    ("svc_mmu_on", "cortex-a15", "virt", shim.CPSR_SVC_UNMASKED, s.FirmwareMap(EDK2_SCTLR_BITS), ARMV4),
    ("hyp_mmu_off", "cortex-a15", s.HYP_VIRT, shim.CPSR_HYP, None, ARMV4),
    ("hyp_mmu_on", "cortex-a15", s.HYP_VIRT, shim.CPSR_HYP, s.FirmwareMap(M | C | I), ARMV4),
)
for state, cpu, machine, cpsr, firmware_map, build in CASES:
    boot = s.HandoverBoot(AT, KERNEL, cpsr, firmware_map)
    name = "handover_%s_%s%s" % (cpu.replace("cortex-", ""), state, "_armv4" if build == ARMV4 else "")
    s.add(s.Scenario(name, cpu, boot, machine=machine, build=build, tree_intact=True,
                     expect={**kernel_entry(boot), **left(boot)}, calls=cache_syncs(boot)))
