"""Emulated boots of the ARMv4-baseline image on every processor model QEMU
offers among the families of the processor table. Each probe report shows
what the enable and disable routines left: MMU and data cache off, the
instruction cache on, and on MMU cores the translation registers and the
section table below the kernel address; on the protection-unit core its
region registers."""
import scenarios as s

ARMV4 = dict(build="armv4_semihosting")


def table_of(kernel):
    return (kernel - 0x4000) & ~0x3FFF


def mmu_left(kernel, dacr, flags, outside=()):
    """The registers and section table that an MMU enable routine leaves, after the disable routine."""
    table = table_of(kernel)
    window = (table & ~0x3FFFF) >> 20
    return {"mmu": 0, "dcache": 0, "icache": 1, "ttbr0": table, "dacr": dacr, "table": table,
            "table_uncached": 4096 - 256 - len(outside), "table_cacheable": 256 + len(outside),
            "table_foreign": 0, "table_cacheable_flags": flags, "table_window_first": window,
            "table_window_last": window + 255, "table_outside_count": len(outside),
            "table_outside": ",".join("%#010x" % i for i in outside) or "none"}


def v4_left(kernel, outside=()):
    return mmu_left(kernel, 0xFFFFFFFF, 0xC1E, outside)


def v7_left(kernel, outside=()):
    return {**mmu_left(kernel, 0xFFFFFFFD, 0xC0E, outside), "ttbcr": 0}


def mpu_left():
    regions = {"mpu_region%d" % i: 0 for i in range(7)}
    return {"mmu": 0, "dcache": 0, "icache": 1, **regions, "mpu_region7": 0x3F, "mpu_cacheable_d": 0x80,
            "mpu_cacheable_i": 0x80, "mpu_bufferable": 0x80, "mpu_access_d": 0xC000, "mpu_access_i": 0xC000}


# integratorcp and its relatives: QEMU's loader puts the image at 0x10000 and
# ATAGs at 0x100, so the kernel goes to 0x8000 and the table to 0x4000.
LOW_KERNEL = 0x8000
PXA = ("pxa250", "pxa255", "pxa260", "pxa261", "pxa262", "pxa270", "pxa270-a0", "pxa270-a1",
       "pxa270-b0", "pxa270-b1", "pxa270-c0", "pxa270-c5")
INTEGRATOR_CORES = {
    "arm926": (0x41069265, v4_left), "arm946": (0x41059461, None), "arm1026": (0x4106A262, v4_left),
    "arm1136": (0x4117B363, v4_left), "arm1136-r2": (0x4107B362, v4_left),
    "arm1176": (0x410FB767, v7_left), "arm11mpcore": (0x410FB022, v7_left),
    "cortex-a8": (0x410FC080, v7_left), "cortex-a9": (0x410FC090, v7_left),
    "ti925t": (0x54029252, v4_left), "sa1100": (0x4401A11B, v4_left), "sa1110": (0x6901B119, v4_left),
    **{cpu: (None, v4_left) for cpu in PXA},
}
# One core per table row also boots the 2 MiB kernel: the image moves itself
# with caches on and cleans the moved copy through the row's flush routine.
RELOCATING = ("arm946", "arm926", "sa1100", "sa1110", "ti925t", "pxa270", "arm1026", "arm1136", "cortex-a9")


def left_by(cpu, kernel):
    _, left = INTEGRATOR_CORES[cpu]
    return mpu_left() if left is None else left(kernel)


for cpu, (midr, _) in INTEGRATOR_CORES.items():
    entry = {**s.kernel_entry(0x113, 0x100, LOW_KERNEL), **left_by(cpu, LOW_KERNEL)}
    if midr is not None:
        entry["midr"] = midr
    s.add(s.Scenario("cache_integratorcp_" + cpu, cpu, s.KernelBoot(), machine="integratorcp",
                     memory="128M", expect=entry, **ARMV4))
    if cpu in RELOCATING:
        s.add(s.Scenario("cache_integratorcp_%s_relocates" % cpu, cpu, s.KernelBoot(), file=s.LARGE,
                         machine="integratorcp", memory="128M", expect=entry, **ARMV4))

s.add(s.Scenario("cache_versatilepb_arm926", "arm926", s.KernelBoot(), machine="versatilepb", memory="128M",
                 expect={**s.kernel_entry(0x183, 0x100, LOW_KERNEL), **v4_left(LOW_KERNEL)}, **ARMV4))
s.add(s.Scenario("cache_realview_eb_arm11mpcore", "arm11mpcore", s.KernelBoot(), machine="realview-eb",
                 memory="128M", expect={**s.kernel_entry(0x33B, 0x100, LOW_KERNEL), **v7_left(LOW_KERNEL),
                                        "midr": 0x410FB022}, **ARMV4))
COLLIE_KERNEL = 0xC0008000
s.add(s.Scenario("cache_collie_sa1110", "sa1110", s.KernelBoot(), machine="collie", memory="512M",
                 expect={**s.kernel_entry(0x208, 0xC0000100, COLLIE_KERNEL), **v4_left(COLLIE_KERNEL),
                         "midr": 0x6901B119}, **ARMV4))

# virt: the kernel at RAM + 0x8000, the table and its window at RAM.
VIRT_KERNEL = s.VIRT_RAM + 0x8000
for cpu, midr in (("cortex-a7", 0x410FC075), ("cortex-a15", 0x414FC0F0)):
    tag = cpu.replace("cortex-", "")
    s.add(s.Scenario("cache_virt_" + tag, cpu, s.KernelBoot(),
                     expect={**s.kernel_entry(0xFFFFFFFF, s.KERNEL_DTB, VIRT_KERNEL), **v7_left(VIRT_KERNEL),
                             "midr": midr}, **ARMV4))
# The tree's only bank starts 512 MiB above the image: the kernel and the
# cacheable window lie there, and the running code's two sections are
# cacheable outside it.
LOW_LOAD = 0x40100000
HIGH_KERNEL = s.HIGH_BANK + 0x8000
s.add(s.Scenario("cache_virt_a15_code_outside_window", "cortex-a15",
                 s.ShimBoot(LOW_LOAD, 0, s.TREE_AT, device_tree=s.HIGH_TREE), file=s.LARGE, tree_intact=True,
                 expect={**s.kernel_entry(0, s.TREE_AT, HIGH_KERNEL),
                         **v7_left(HIGH_KERNEL, outside=(LOW_LOAD >> 20, (LOW_LOAD >> 20) + 1))}, **ARMV4))
