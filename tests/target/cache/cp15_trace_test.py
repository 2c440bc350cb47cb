#!/usr/bin/env python3
"""CP15 traces of the cache routines, run in the harness on emulated
processors.  Usage: cp15_trace_test.py HARNESS_ELF [TestClass...]

QEMU's register values are fixed per model, so cases that need another value
(an ID_MMFR1 with whole-cache operations, a missing VMSA, a cache type
register) set the destination register of that mrc after it has run."""
import sys
import unittest

import cp15_trace

ELF = None
SENTINELS = {"r4": None, "r5": 0x55555555, "r6": 0x66666666, "r7": 0x77777777,
             "r8": 0x88888888, "r10": 0xaaaaaaaa, "r11": None, "sp": 0x5ca1ab1e}
DSB, ICIALLU, CP15ISB = ("mcr", "c7,0,c10,4", 0), ("mcr", "c7,0,c5,0", 0), ("mcr", "c7,0,c5,4", 0)
ID_ISAR4, BARRIER_INSTRUCTIONS = ("mrc", "c0,0,c2,4"), 0xf0000
KERNEL = 0x208000   # section table at 0x204000, window from 0x200000
TABLE = 0x204000


def run(cpu, routine, **case):
    return cp15_trace.run(ELF, cpu, routine, **case)


def ops(result, skip_midr=True):
    got = cp15_trace.cp15(result)
    return got[1:] if skip_midr and got and got[0][1] == "c0,0,c0,0" else got


def section_table(flags, window, running=0x10000):
    """The 4096 descriptors expected for a table whose window starts at section `window`."""
    words = [(i << 20) | (0xc00 | flags if window <= i < window + 256 else 0xc12) for i in range(4096)]
    s = running >> 20
    for i in (s, s + 1):
        if i < 4096:
            words[i] = (i << 20) | 0xc00 | flags | 0x4
    return words


class TraceCase(unittest.TestCase):
    def assert_kept(self, result, case, changes):
        """Every sentinel register that the contract does not let the routine change is unchanged."""
        regs = result["regs"]
        for name, value in SENTINELS.items():
            if name in changes:
                continue
            want = {"r4": case.get("r4", 0), "r11": case.get("r1", 0)}.get(name, value)
            self.assertEqual(regs[name], want, f"{name} changed")


class SyncV7Range(TraceCase):
    """Through cpu_cache_sync on Cortex-A15 (64-byte DminLine)."""
    changes = {"r10", "r11"}

    def sync(self, r0, r1, r4=KERNEL, overrides=(), cpu="cortex-a15", hyp=False):
        case = dict(r0=r0, r1=r1, r4=r4, overrides=list(overrides), hyp=hyp)
        result = run(cpu, "cpu_cache_sync", **case)
        self.assert_kept(result, case, self.changes)
        return result

    def test_line_walk(self):
        cases = [
            (0x1001, 0x1081, [0x1000, 0x1040, 0x1080]),
            (0x1000, 0x1040, [0x1000]),
            (0x1000, 0x1000, []),
            (0x1001, 0x1001, [0x1000]),
            (0x7fffff40, 0x800000c0, list(range(0x7fffff40, 0x800000c0, 64))),
            (0xffffff00, 0, [0xffffff00, 0xffffff40, 0xffffff80, 0xffffffc0]),
        ]
        for start, end, lines in cases:
            with self.subTest(start=hex(start), end=hex(end)):
                got = ops(self.sync(start, end))
                self.assertEqual(got[0][:2], ("mrc", "c1,0,c0,0"))
                self.assertEqual(got[1][:2], ("mrc", "c0,0,c1,5"))
                self.assertEqual(got[1][2] & 0xf0000, 0, "QEMU's ID_MMFR1 offers no whole-cache operation")
                self.assertEqual(got[2][:2], ("mrc", "c0,0,c0,1"))
                self.assertEqual(4 << (got[2][2] >> 16 & 0xf), 64)
                self.assertEqual(got[3:], [("mcr", "c7,0,c14,1", a) for a in lines] + [DSB, ICIALLU, DSB, CP15ISB])

    def test_whole_cache_when_id_mmfr1_offers_it(self):
        got = ops(self.sync(0x1000, 0x100000, overrides=[("c0,0,c1,5", 0x00010000)]))
        self.assertEqual(got, [("mrc", "c1,0,c0,0", 0x00c50078), ("mrc", "c0,0,c1,5", 0x00010000),
                               ("mcr", "c7,0,c14,0", 0), DSB, ICIALLU, DSB, CP15ISB])

    def test_whole_cache_on_arm1176(self):
        """The ARMv6 processors of the CPUID scheme take this row; QEMU's arm1176 reports whole-cache operations."""
        got = ops(self.sync(0x1000, 0x100000, cpu="arm1176"))
        self.assertEqual(got[1][:2], ("mrc", "c0,0,c1,5"))
        self.assertNotEqual(got[1][2] & 0xf0000, 0)
        self.assertEqual(got[2:], [("mcr", "c7,0,c14,0", 0), DSB, ICIALLU, DSB, CP15ISB])

    def test_cache_off_bit(self):
        got = ops(self.sync(0x1000, 0x2000, r4=KERNEL | 1))
        self.assertEqual(got, [("mrc", "c1,0,c0,0", 0x00c50078), DSB, ICIALLU, DSB, CP15ISB])

    def test_cache_off_bit_still_sets_cp15ben(self):
        got = ops(self.sync(0x1000, 0x2000, r4=KERNEL | 1, overrides=[("c1,0,c0,0", 0x00c50058)]))
        self.assertEqual(got[:2], [("mrc", "c1,0,c0,0", 0x00c50058), ("mcr", "c1,0,c0,0", 0x00c50078)])
        self.assertEqual(got[2][:2], ID_ISAR4)
        self.assertEqual(got[2][2] & BARRIER_INSTRUCTIONS, 1 << 16, "Cortex-A15 has the barrier instructions")
        self.assertEqual(got[3:], [("isb", None, None), DSB, ICIALLU, DSB, CP15ISB])

    def test_in_hyp_mode_cp15ben_is_hsctlr_bit(self):
        """Under a firmware's HYP MMU the hand-over cleans in HYP mode, whose
        CP15 barriers HSCTLR's own CP15BEN governs (QEMU starts it clear)."""
        got = ops(self.sync(0x1000, 0x1040, hyp=True))
        self.assertEqual(got[:2], [("mrc", "c1,4,c0,0", 0), ("mcr", "c1,4,c0,0", 0x20)])
        self.assertEqual(got[2][:2], ID_ISAR4)
        self.assertEqual(got[3], ("isb", None, None))
        self.assertNotIn("c1,0,c0,0", [op[1] for op in got], "SCTLR does not govern HYP mode's barriers")
        self.assertEqual(got[-5:], [("mcr", "c7,0,c14,1", 0x1000), DSB, ICIALLU, DSB, CP15ISB])


class Cp15benOnArmv6(TraceCase):
    """The ARMv6 cores of the CPUID scheme take the ARMv7 row but have no ISB
    instruction: found with SCTLR bit 5 clear, both routines that set it
    use the CP15 barrier instead."""

    def test_cp15_barrier_where_isb_is_absent(self):
        for cpu in ("arm1176", "arm11mpcore"):
            for routine, case in (("cpu_cache_sync", dict(r0=0x1000, r1=0x2000, r4=KERNEL | 1)),
                                  ("cpu_cache_enable", dict(r4=KERNEL))):
                with self.subTest(cpu=cpu, routine=routine):
                    case = dict(case, overrides=[("c1,0,c0,0", 0x00050058)])
                    result = run(cpu, routine, **case)
                    self.assert_kept(result, case, {"r6", "r10", "r11"})
                    got = ops(result)
                    self.assertEqual(got[:2], [("mrc", "c1,0,c0,0", 0x00050058), ("mcr", "c1,0,c0,0", 0x00050078)])
                    self.assertEqual(got[2][:2], ID_ISAR4)
                    self.assertEqual(got[2][2] & BARRIER_INSTRUCTIONS, 0)
                    self.assertEqual(got[3], CP15ISB)
                    self.assertNotIn(("isb", None, None), got)
                    self.assertEqual(got[-1], CP15ISB)


class SyncV4ReadEvict(TraceCase):
    """Through cpu_cache_sync on SA-1110: the number and spacing of the loads."""
    midr = 0x6901b119

    def loads(self, ctr, r4=KERNEL):
        case = dict(r0=0x1000, r1=0x2000, r4=r4, loads_in="sync_v4_read_evict",
                    overrides=[] if ctr is None else [("c0,0,c0,1", ctr)])
        result = run("sa1110", "cpu_cache_sync", **case)
        self.assert_kept(result, case, {"r11"})
        got = ops(result)
        addresses = [t["address"] for t in result["trace"] if t["op"] == "ldr"]
        return got, addresses

    def check(self, ctr, count, step):
        got, addresses = self.loads(ctr)
        self.assertEqual(got[0][:2], ("mrc", "c0,0,c0,1"))
        self.assertEqual(len(addresses), count)
        self.assertEqual(addresses[0] % 64, 0)
        self.assertEqual(addresses, list(range(addresses[0], addresses[0] + count * step, step)))
        self.assertEqual(got[-3:], [ICIALLU, ("mcr", "c7,0,c6,0", 0), DSB])

    def test_without_cache_type_register(self):
        self.check(self.midr, 2048, 32)

    def test_32k_cache(self):
        self.check((5 << 18) | (2 << 12), 1024, 32)

    def test_48k_cache(self):
        self.check((5 << 18) | (1 << 14) | (2 << 12), 1536, 32)

    def test_qemu_cache_type_register(self):
        """QEMU's model reads 0 here (real StrongARMs read the MIDR): 1 KiB in 8-byte steps."""
        got, _ = self.loads(None)
        self.assertEqual(got[0], ("mrc", "c0,0,c0,1", 0))
        self.check(None, 128, 8)

    def test_cache_off_bit(self):
        got, addresses = self.loads(self.midr, r4=KERNEL | 1)
        self.assertEqual((got, addresses), ([], []))


class SyncMpuV4ByIndex(TraceCase):
    def test_every_segment_and_index(self):
        case = dict(r0=0x1000, r1=0x2000, r4=KERNEL)
        result = run("arm946", "cpu_cache_sync", **case)
        self.assert_kept(result, case, set())
        got = ops(result)
        lines = [("mcr", "c7,0,c14,2", (i << 26) | (s << 5)) for s in range(7, -1, -1) for i in range(63, -1, -1)]
        self.assertEqual(len(lines), 512)
        self.assertEqual(lines[0][2], (63 << 26) | (7 << 5))
        self.assertEqual(got, lines + [ICIALLU, DSB])

    def test_cache_off_bit(self):
        self.assertEqual(ops(run("arm946", "cpu_cache_sync", r4=KERNEL | 1)), [])


class MmuV7Enable(TraceCase):
    changes_without_vmsa = {"r6", "r11"}
    changes = {"r6", "r10", "r11"}

    def enable(self, cpu, overrides=(), changes=None):
        case = dict(r4=KERNEL, overrides=list(overrides), dump=[TABLE, 4096])
        result = run(cpu, "cpu_cache_enable", **case)
        self.assert_kept(result, case, self.changes if changes is None else changes)
        return result

    @staticmethod
    def sctlr(old, vmsa):
        return (old & ~(1 << 28) & ~0x2) | 0x5000 | 0x3c | (1 << 22) | (1 if vmsa else 0)

    def test_with_vmsa(self):
        result = self.enable("cortex-a8", overrides=[("c2,0,c0,2", 0x80000037)])
        got = ops(result)
        sctlr = self.sctlr(0x00c50078, True)
        self.assertEqual(got[:2], [("mrc", "c1,0,c0,0", 0x00c50078), ("mrc", "c0,0,c1,4", got[1][2])])
        self.assertNotEqual(got[1][2] & 0xf, 0)
        self.assertEqual(got[2:], [
            DSB, ("mcr", "c8,0,c7,0", 0), ("mcr", "c2,0,c0,0", TABLE), ("mcr", "c3,0,c0,0", 0xfffffffd),
            ("mrc", "c2,0,c0,2", 0x80000037), ("mcr", "c2,0,c0,2", 0x20),
            CP15ISB, ("mcr", "c1,0,c0,0", sctlr), ("mrc", "c1,0,c0,0", sctlr), CP15ISB])
        self.assertEqual(result["dump"], section_table(0x0e, 2))

    def test_without_vmsa(self):
        result = self.enable("cortex-a8", overrides=[("c0,0,c1,4", 0)], changes=self.changes_without_vmsa)
        sctlr = self.sctlr(0x00c50078, False)
        self.assertEqual(ops(result), [
            ("mrc", "c1,0,c0,0", 0x00c50078), ("mrc", "c0,0,c1,4", 0), DSB,
            CP15ISB, ("mcr", "c1,0,c0,0", sctlr), ("mrc", "c1,0,c0,0", sctlr), CP15ISB])
        self.assertEqual(set(result["dump"]), {0}, "no section table without a VMSA")

    def test_cortex_r5(self):
        """A real processor of the CPUID scheme without a VMSA, found with CP15BEN clear."""
        result = self.enable("cortex-r5", changes=self.changes_without_vmsa)
        got = ops(result)
        sctlr = self.sctlr(0x20, False)
        self.assertEqual(got[:2], [("mrc", "c1,0,c0,0", 0), ("mcr", "c1,0,c0,0", 0x20)])
        self.assertEqual(got[2][:2], ID_ISAR4)
        self.assertEqual(got[2][2] & BARRIER_INSTRUCTIONS, 1 << 16)
        self.assertEqual(got[3], ("isb", None, None))
        self.assertEqual(got[4][:2], ("mrc", "c0,0,c1,4"))
        self.assertEqual(got[4][2] & 0xf, 0)
        self.assertEqual(got[5:], [DSB, CP15ISB, ("mcr", "c1,0,c0,0", sctlr), ("mrc", "c1,0,c0,0", sctlr), CP15ISB])


class OlderFamilies(TraceCase):
    """The order of the other enable, disable and flush routines."""

    def test_mmu_v4_enable(self):
        case = dict(r4=KERNEL, dump=[TABLE, 4096])
        result = run("arm926", "cpu_cache_enable", **case)
        self.assert_kept(result, case, {"r6", "r10"})
        self.assertEqual(ops(result), [
            DSB, ("mcr", "c8,0,c7,0", 0), ("mrc", "c1,0,c0,0", 0x00090078),
            ("mcr", "c2,0,c0,0", TABLE), ("mcr", "c3,0,c0,0", 0xffffffff),
            ("mcr", "c1,0,c0,0", 0x0009507d), ("mrc", "c1,0,c0,0", 0x0009507d), ("mcr", "c8,0,c7,0", 0)])
        self.assertEqual(result["dump"], section_table(0x1e, 2))

    def test_section_table_window_off_a_mib_boundary(self):
        """The table's 256 KiB boundary at 2 MiB + 256 KiB: the window moves up to the section at 3 MiB."""
        kernel, table = 0x248000, 0x244000
        result = run("arm926", "cpu_cache_enable", r4=kernel, dump=[table, 4096])
        self.assertEqual(ops(result)[3], ("mcr", "c2,0,c0,0", table))
        self.assertEqual(result["dump"], section_table(0x1e, 3))

    def test_mmu_v6_enable(self):
        result = run("arm1136", "cpu_cache_enable", r4=KERNEL)
        got = ops(result)
        self.assertEqual(got[0][:2], ("mrc", "c1,0,c0,0"))
        self.assertEqual(got[1], ("mcr", "c1,0,c0,0", (got[0][2] & ~2) | (1 << 22)))
        self.assertEqual(got[2:4], [DSB, ("mcr", "c8,0,c7,0", 0)])
        self.assertEqual(got[-4][2] & 0x500d, 0x500d, "I, RR, W, C, M")

    def test_mpu_v4_enable(self):
        self.assertEqual(ops(run("arm946", "cpu_cache_enable", r4=KERNEL)), [
            ("mcr", "c6,0,c7,1", 0x3f), ("mcr", "c6,0,c7,0", 0x3f),
            ("mcr", "c2,0,c0,0", 0x80), ("mcr", "c2,0,c0,1", 0x80), ("mcr", "c3,0,c0,0", 0x80),
            ("mcr", "c5,0,c0,1", 0xc000), ("mcr", "c5,0,c0,0", 0xc000),
            DSB, ICIALLU, ("mcr", "c7,0,c6,0", 0), ("mrc", "c1,0,c0,0", 0x78), ("mcr", "c1,0,c0,0", 0x107d),
            ICIALLU, ("mcr", "c7,0,c6,0", 0)])

    def test_disable(self):
        cases = [
            ("sa1110", 0x70, [("mcr", "c7,0,c7,0", 0), ("mcr", "c8,0,c7,0", 0)]),
            ("arm946", 0x78, [DSB, ("mcr", "c7,0,c6,0", 0), ICIALLU]),
            ("cortex-a8", 0x00c50078, [("mcr", "c8,0,c7,0", 0), ("mcr", "c7,0,c5,6", 0), DSB, CP15ISB]),
        ]
        for cpu, sctlr, tail in cases:
            with self.subTest(cpu=cpu):
                case = dict(overrides=[("c1,0,c0,0", sctlr | 0xd)])
                result = run(cpu, "cpu_cache_disable", **case)
                self.assert_kept(result, case, set())
                cleared = 0x5 if cpu.startswith("cortex") else 0xd
                self.assertEqual(ops(result), [("mrc", "c1,0,c0,0", sctlr | 0xd),
                                               ("mcr", "c1,0,c0,0", (sctlr | 0xd) & ~cleared)] + tail)

    def test_flush(self):
        cases = [
            ("arm926", KERNEL, [("mrc", "c7,0,c14,3", 0x4), ICIALLU, DSB]),
            ("arm926", KERNEL | 1, []),
            ("arm1136", KERNEL, [("mcr", "c7,0,c14,0", 0), ICIALLU, ("mcr", "c7,0,c15,0", 0), DSB]),
            ("arm1136", KERNEL | 1, [ICIALLU, DSB]),
        ]
        for cpu, r4, want in cases:
            with self.subTest(cpu=cpu, cache_off_bit=r4 & 1):
                case = dict(r0=0x1000, r1=0x2000, r4=r4)
                result = run(cpu, "cpu_cache_sync", **case)
                self.assert_kept(result, case, set())
                self.assertEqual(ops(result), want)


class WithoutTheirCore(TraceCase):
    """Routines of rows that no QEMU model reaches, called directly on a core
    that accepts their CP15 operations: the order and operands only."""

    def test_sequences(self):
        cases = [
            ("arm946", "mpu_v3_enable", dict(r4=KERNEL), {"r0"}, [
                ("mcr", "c6,0,c7,0", 0x3f), ("mcr", "c2,0,c0,0", 0x80), ("mcr", "c3,0,c0,0", 0x80),
                ("mcr", "c5,0,c0,0", 0xc000), ("mcr", "c7,0,c0,0", 0), ("mrc", "c1,0,c0,0", 0x78),
                ("mcr", "c1,0,c0,0", 0x7d), ("mcr", "c7,0,c0,0", 0)]),
            ("arm946", "mpu_v3_disable", {}, {"r0"}, [
                ("mrc", "c1,0,c0,0", 0x78), ("mcr", "c1,0,c0,0", 0x70), ("mcr", "c7,0,c0,0", 0)]),
            ("arm946", "sync_v3_whole", dict(r4=KERNEL), set(), [("mcr", "c7,0,c0,0", 0)]),
            ("arm946", "sync_v3_whole", dict(r4=KERNEL | 1), set(), []),
            ("arm926", "mmu_fa526_enable", dict(r4=KERNEL), {"r0", "r6", "r10"}, [
                ("mcr", "c7,0,c7,0", 0), DSB, ("mcr", "c8,0,c7,0", 0), ("mrc", "c1,0,c0,0", 0x00090078),
                ("mcr", "c2,0,c0,0", TABLE), ("mcr", "c3,0,c0,0", 0xffffffff),
                ("mcr", "c1,0,c0,0", 0x0009107d), ("mrc", "c1,0,c0,0", 0x0009107d), ("mcr", "c8,0,c7,0", 0)]),
            ("arm926", "sync_fa526_whole", dict(r4=KERNEL), set(), [("mcr", "c7,0,c14,0", 0), ICIALLU, DSB]),
            ("arm926", "sync_fa526_whole", dict(r4=KERNEL | 1), set(), []),
        ]
        for cpu, routine, case, changes, want in cases:
            with self.subTest(routine=routine, r4=hex(case.get("r4", 0))):
                result = run(cpu, routine, **case)
                self.assert_kept(result, case, changes)
                self.assertEqual(cp15_trace.cp15(result), want)


if __name__ == "__main__":
    ELF = sys.argv.pop(1)
    unittest.main(verbosity=2)
