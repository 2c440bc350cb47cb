#!/usr/bin/env python3
"""Boots a cross build's image around the test kernel with QEMU's -kernel on
virt and checks where the image's own messages went: nowhere (console
"none") or to the first PL011 UART ("pl011"), while the kernel reports on
semihosting that it was entered with r0 = 0, r1 = the board's id and its
bytes intact, and that no exception but semihosting calls was taken.

Usage: console_boot.py none|pl011 IMAGE
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "boot"))
import exceptions  # noqa: E402
import qemu_run  # noqa: E402

PROGRESS = "Uncompressing Vetra... done, booting the kernel.\n"
LOAD = 0x40010000  # -kernel on virt
KERNEL_REPORT = re.compile(r"test_kernel r0=00000000 r1=ffffffff r2=\w{8} cpsr=\w{8} fill=ok\n")


def main():
    console, image = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as workdir:
        args = qemu_run.machine_arguments("virt", "cortex-a15", "1G", workdir)
        point = exceptions.Point(LOAD)
        outcome = qemu_run.run(args + ["-kernel", image] + exceptions.arguments(point, workdir), workdir, 10.0)
        uart = outcome.serial
        unexpected = exceptions.check(point, workdir)
    print("--- semihosting ---\n" + outcome.console + "--- uart ---\n" + uart)
    problems = []
    if not KERNEL_REPORT.fullmatch(outcome.console):
        problems.append("semihosting holds something else than the kernel's report")
    if uart != (PROGRESS if console == "pl011" else ""):
        problems.append("the UART holds something else than the image's messages")
    if outcome.exit_status != 0:
        problems.append(f"QEMU exit status {outcome.exit_status}")
    if unexpected:
        problems.append(unexpected)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
