#!/usr/bin/env python3
"""The scenarios' exception check on real QEMU logs: the probe kernel started
by QEMU's loader takes only semihosting calls; a small program that runs an
undefined instruction takes an Undefined Instruction exception, which the
check must report. Both runs are checked from the point given by its address and from
the point found by its page offset and first words, as for an image that a
firmware placed. Usage: exception_check_test.py CROSS_BUILD_DIR"""
import os
import struct
import sys
import tempfile

import exceptions
import qemu_run
import workfiles

AT = 0x40100000


def branch(at, to):
    return 0xEA000000 | ((to - at - 8) >> 2 & 0xFFFFFF)


# A program that points VBAR at its own vector table, whose every slot ends
# the run by semihosting, and then executes an undefined instruction.
EXIT = 0x40
UNDEFINED_THEN_EXIT = struct.pack("<20I", *(
    [0xE28F0018,  # add r0, pc, #0x18: the table at 0x20
     0xEE0C0F10,  # mcr p15, 0, r0, c12, c0, 0: VBAR
     0xF57FF06F,  # isb
     0xE7F000F0,  # permanently undefined
     ] + [0xE1A00000] * 4 +  # nop up to the table
    [branch(0x20 + 4 * slot, EXIT) for slot in range(8)] +
    [0xE3A00018,  # mov r0, #0x18: SYS_EXIT
     0xE3001026,  # movw r1, #0x26
     0xE3401002,  # movt r1, #2: ADP_Stopped_ApplicationExit
     0xEF123456]))  # svc 0x123456


def run(probe, workdir):
    """Boots `probe` and gives what the check finds from both kinds of point."""
    path = workfiles.write(workdir, "probe.bin", probe)
    words = struct.unpack_from("<%dI" % exceptions.SIGNATURE_WORDS, probe)
    by_address = exceptions.Point(AT)
    by_content = exceptions.Point(page_offset=AT % exceptions.PAGE, words=words)
    args = qemu_run.machine_arguments("virt", "cortex-a15", "1G")
    args += qemu_run.loader(path, AT, starts=True)
    findings = []
    for point in (by_address, by_content):
        qemu_run.run(args + exceptions.arguments(point, workdir), workdir, 2.0)
        lines = exceptions.read_log(workdir)
        kinds = [kind for kind, _ in exceptions.taken_from(point, lines) or []]
        findings.append((kinds, exceptions.check(point, workdir)))
    return findings


def main():
    with open(os.path.join(sys.argv[1], "tests/probe/probe.bin"), "rb") as f:
        probe = f.read()
    broken = UNDEFINED_THEN_EXIT
    failures = []
    with tempfile.TemporaryDirectory(prefix="vetra-exception-check-") as workdir:
        for (kinds, problem), mode in zip(run(probe, workdir), ("address", "content")):
            if not kinds or set(kinds) != {"Semihosting call"} or problem is not None:
                failures.append("clean boot, point by %s: %s, %s" % (mode, kinds, problem))
        for (kinds, problem), mode in zip(run(broken, workdir), ("address", "content")):
            if "Undefined Instruction" not in kinds or problem is None or "Undefined Instruction" not in problem:
                failures.append("undefined instruction, point by %s: %s, %s" % (mode, kinds, problem))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
