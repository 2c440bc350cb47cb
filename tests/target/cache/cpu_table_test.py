#!/usr/bin/env python3
"""Checks cpu_type_table in a linked ELF: decodes every slot into the routine
its branch reaches and, for a list of MIDR values, that the first matching row
names the right routines.  Usage: cpu_table_test.py ELF"""
import sys
import unittest

from elf_image import ElfImage

RETURN = 0xe1a0f00e  # mov pc, lr
ROW_SIZE = 20

# id, mask, enable, disable, flush
ROWS = [
    (0x41000000, 0xff00f000, None, None, None),
    (0x41007000, 0xfff8fe00, None, None, None),
    (0x41807200, 0xffffff00, "mmu_v4_enable", "mmu_v4_disable", None),
    (0x41007400, 0xff00ff00, "mpu_v3_enable", "mpu_v3_disable", "sync_v3_whole"),
    (0x41009400, 0xff00ff00, "mpu_v4_enable", "mpu_v4_disable", "sync_mpu_v4_by_index"),
    (0x41069260, 0xff0ffff0, "mmu_v4_enable", "mmu_v4_disable", "sync_v5tej_test_clean"),
    (0x00007000, 0x0000f000, None, None, None),
    (0x4401a100, 0xffffffe0, "mmu_v4_enable", "mmu_v4_disable", "sync_v4_read_evict"),
    (0x6901b110, 0xfffffff0, "mmu_v4_enable", "mmu_v4_disable", "sync_v4_read_evict"),
    (0x56056900, 0xffffff00, "mmu_v4_enable", "mmu_v4_disable", "sync_v4_read_evict"),
    (0x56158000, 0xfffff000, "mmu_v4_enable", "mmu_v4_disable", "sync_v5tej_test_clean"),
    (0x56050000, 0xff0f0000, "mmu_v4_enable", "mmu_v4_disable", "sync_v5tej_test_clean"),
    (0x66015261, 0xff01fff1, "mmu_fa526_enable", "mmu_v4_disable", "sync_fa526_whole"),
    (0x00020000, 0x000f0000, "mmu_v4_enable", "mmu_v4_disable", "sync_v4_read_evict"),
    (0x00050000, 0x000f0000, "mmu_v4_enable", "mmu_v4_disable", "sync_v4_read_evict"),
    (0x00060000, 0x000f0000, "mmu_v4_enable", "mmu_v4_disable", "sync_v5tej_test_clean"),
    (0x0007b000, 0x000ff000, "mmu_v6_enable", "mmu_v4_disable", "sync_v6_whole"),
    (0x000f0000, 0x000f0000, "mmu_v7_enable", "mmu_v7_disable", "sync_v7_range"),
    (0x00000000, 0x00000000, None, None, None),
]

# MIDR, expected row (1-based), what the value stands for
MIDRS = [
    (0x41560610, 1, "implementer 0x41, ID format before ARM7"),
    (0x41007100, 2, "ARM7 format without Thumb, part 0x710"),
    (0x41807203, 3, "ARM7 format with Thumb, part 0x720: no flush"),
    (0x41807400, 4, "ARM7 format, part 0x740: ARMv3 protection unit"),
    (0x41129400, 5, "part 0x940 with architecture 2: row 5, not row 14"),
    (0x41059461, 5, "QEMU arm946"),
    (0x41069265, 6, "QEMU arm926: row 6, before row 16"),
    (0x44807100, 7, "ARM7 format of implementer 0x44"),
    (0x69807100, 7, "ARM7 format of implementer 0x69"),
    (0x4401a102, 8, "implementer 0x44, part 0xa10"),
    (0x4401a11b, 8, "QEMU sa1100, part 0xa11"),
    (0x6901b119, 9, "QEMU sa1110"),
    (0x56056931, 10, "implementer 0x56, part 0x693"),
    (0x56158040, 11, "implementer 0x56, variant 1, part 0x804"),
    (0x56456131, 12, "implementer 0x56, other ARMv5TE part"),
    (0x66015261, 13, "implementer 0x66, part 0x526"),
    (0x66035263, 13, "implementer 0x66, architecture 3, revision 3"),
    (0x54029252, 14, "QEMU ti925t"),
    (0x41129200, 14, "implementer 0x41, part 0x920, ARMv4T"),
    (0x69052100, 15, "QEMU pxa250"),
    (0x69054110, 15, "QEMU pxa270"),
    (0x4115a200, 15, "implementer 0x41, ARMv5TE, part 0xa20"),
    (0x4106a262, 16, "QEMU arm1026"),
    (0x4117b363, 17, "QEMU arm1136"),
    (0x4107b362, 17, "QEMU arm1136-r2"),
    (0x410fb767, 18, "QEMU arm1176: CPUID scheme"),
    (0x410fb022, 18, "QEMU arm11mpcore: CPUID scheme"),
    (0x410fc075, 18, "QEMU cortex-a7"),
    (0x414fc0f0, 18, "QEMU cortex-a15"),
    (0x410fc080, 18, "QEMU cortex-a8"),
    (0x410fc090, 18, "QEMU cortex-a9"),
    (0x411fc153, 18, "QEMU cortex-r5"),
    (0x511f04d0, 18, "architecture 0xf of implementer 0x51"),
    (0x51070200, 19, "implementer 0x51, architecture 7, part 0x020"),
    (0x4107c000, 19, "ARMv6 with bits [15:12] = 0xc"),
    (0x00000000, 19, "nothing known"),
]


def decode_slot(elf, address):
    """None for a return, else the routine that the slot's branch reaches."""
    word, = elf.words(address, 1)
    if word == RETURN:
        return None
    if word >> 24 != 0xea:
        raise AssertionError(f"slot at 0x{address:08x} holds 0x{word:08x}, neither a return nor a branch")
    offset = (word & 0xffffff) << 2
    if offset & 0x2000000:
        offset -= 0x4000000
    target = address + 8 + offset
    name = elf.function_at(target)
    if name is None:
        raise AssertionError(f"slot at 0x{address:08x} branches to 0x{target:08x}, where no routine starts")
    return name


def read_table(elf):
    base = elf.address("cpu_type_table")
    rows = []
    for i in range(len(ROWS)):
        row = base + i * ROW_SIZE
        ident, mask = elf.words(row, 2)
        rows.append((ident, mask) + tuple(decode_slot(elf, row + off) for off in (8, 12, 16)))
    return rows


class CpuTableTest(unittest.TestCase):
    elf_path = None

    @classmethod
    def setUpClass(cls):
        cls.elf = ElfImage(cls.elf_path)
        cls.rows = read_table(cls.elf)

    def test_size(self):
        self.assertEqual(self.elf.size("cpu_type_table"), len(ROWS) * ROW_SIZE)

    def test_rows(self):
        for i, (got, want) in enumerate(zip(self.rows, ROWS), 1):
            with self.subTest(row=i):
                self.assertEqual(got[:2], want[:2], "id, mask")
                self.assertEqual(got[2:], want[2:], "enable, disable, flush")

    def test_first_match(self):
        for midr, row, what in MIDRS:
            with self.subTest(midr=f"0x{midr:08x}", what=what):
                found = next(i for i, r in enumerate(self.rows, 1) if ((midr ^ r[0]) & r[1]) == 0)
                self.assertEqual(found, row)
                self.assertEqual(self.rows[found - 1][2:], ROWS[row - 1][2:])

    def test_every_row_reached(self):
        self.assertEqual(sorted({row for _, row, _ in MIDRS}), list(range(1, len(ROWS) + 1)))

    def test_dispatchers(self):
        """Each dispatcher loads its slot offset and branches to the walker."""
        for name, slot in (("cpu_cache_enable", 8), ("cpu_cache_disable", 12), ("cpu_cache_sync", 16)):
            with self.subTest(dispatcher=name):
                words = self.elf.words(self.elf.address(name), self.elf.size(name) // 4)
                self.assertIn(0xe3a03000 | slot, words, "mov r3, #slot")
                self.assertEqual(decode_slot(self.elf, self.elf.address(name) + 4 * (len(words) - 1)),
                                 "cpu_table_dispatch")
        sync = self.elf.words(self.elf.address("cpu_cache_sync"), 1)[0]
        self.assertEqual(sync, 0xe1a0b001, "cpu_cache_sync starts with mov r11, r1")


if __name__ == "__main__":
    CpuTableTest.elf_path = sys.argv.pop(1)
    unittest.main(verbosity=1)
