#!/usr/bin/env python3
"""Boot cost of the plain path: instructions from the first instruction to the
kernel's, for probe kernels of 1, 8 and 25 MiB, each booted as a boot image
and uncompressed, under QEMU's deterministic instruction counting.

With -icount shift=10 every instruction takes 1024 ns of virtual time and the
generic timer ticks every 16 ns, so the count the probe reads right after its
entry is 64 ticks per instruction, exact. Both runs include QEMU's own boot
stub and the probe's first instructions; the difference is the image's cost.
Not a test: it reports and never fails on the figures.

Usage: bench/boot_cost.py [cross build directory, default build/target-armv7-a]
"""
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "boot"))
import qemu_run  # noqa: E402
import run_scenario  # noqa: E402

SIZES_MIB = (1, 8, 25)
TICKS_PER_INSTRUCTION = 64


def instructions_to_kernel(path):
    with tempfile.TemporaryDirectory(prefix="vetra-bench-") as workdir:
        args = qemu_run.machine_arguments("virt", "cortex-a15", "1G")
        args += ["-icount", "shift=10,align=off,sleep=off", "-kernel", path]
        outcome = qemu_run.run(args, workdir, timeout=120)
    report = run_scenario.parse_report(outcome.console)
    if report.get("hash") != "ok" or "cntpct" not in report:
        sys.exit("%s: the probe did not report an intact kernel and a count:\n%s" % (path, outcome.console))
    return int(report["cntpct"], 16) // TICKS_PER_INSTRUCTION


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "target-armv7-a"))
    subprocess.run(["cmake", "--build", build, "--target", "bench_images"], check=True,
                   stdout=subprocess.DEVNULL)
    print("%-10s %12s %16s %16s %14s" % ("unpacked", "image bytes", "boot image", "uncompressed",
                                         "per byte"))
    for mib in SIZES_MIB:
        image = os.path.join(build, "bench", "bench_%dm.img" % mib)
        raw = os.path.join(build, "tests", "probe", "bench_probe_%dm.bin" % mib)
        unpacked = os.path.getsize(raw)
        packed = instructions_to_kernel(image)
        plain = instructions_to_kernel(raw)
        print("%-10s %12d %16d %16d %14.2f" % ("%d MiB" % mib, os.path.getsize(image), packed, plain,
                                               (packed - plain) / unpacked))


if __name__ == "__main__":
    main()
