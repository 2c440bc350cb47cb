#!/usr/bin/env python3
"""Boot cost of the plain path, in instructions under QEMU's deterministic
count (virt, Cortex-A15, -icount shift=10: every instruction takes 1024 ns
of virtual time and the generic timer ticks every 16 ns, so a reading of the
timer is 64 ticks per instruction, exact).

In one run: the fixed cost (a near-empty kernel, which reads the count and
reports it, and the probe kernel at its natural size); the cost
per unpacked byte on synthetic filler and on real data (the probe padded
with the first bytes of a large file), as the slope between two sizes past
the decoder's warm-up; the same payloads unpacked by the decoder alone (the
image's decoder objects, run outside any boot: the limit); and U-Boot's
bootm of the same kernels as gzip uImages, from the boot command to the
kernel's entry. Not a test: it reports and never fails on the figures.

Usage: bench/boot_cost.py [--build DIR] [--data FILE]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "boot"))
import firmware  # noqa: E402
import qemu_run  # noqa: E402
import run_scenario  # noqa: E402

TICKS_PER_INSTRUCTION = 64
SIZES_MIB = (2, 8)  # as bench/CMakeLists.txt builds them
KINDS = (("filler", "filler"), ("real", "real data"))
# Where bench/decoder_run.cpp finds the payload and its length.
PAYLOAD_AT, PAYLOAD_LENGTH_AT = 0x50000000, 0x4ffffff0
# U-Boot's bootm: the uImage at the default environment's ramdisk address,
# the kernel unpacked where the boot image puts it on virt.
UIMAGE_AT, KERNEL_AT = 0x44000000, 0x40008000
UIMAGE_HEADER = 64
BOOTM = "bootm %#x - ${fdtcontroladdr}" % UIMAGE_AT


def configure(build, data):
    subprocess.run(["cmake", "-S", TOP, "-B", build, "--toolchain", os.path.join(TOP, "cmake", "arm-none-eabi.cmake"),
                    "-DCMAKE_BUILD_TYPE=Release", "-DVETRA_BENCH_DATA=" + data],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count()), "--target", "bench_inputs"],
                   check=True, stdout=subprocess.DEVNULL)


def reading(arguments, key, intact=True):
    """The count behind `key` in the report of one QEMU run."""
    with tempfile.TemporaryDirectory(prefix="vetra-bench-") as workdir:
        args = qemu_run.machine_arguments("virt", "cortex-a15", "1G", workdir)
        args += ["-icount", "shift=10,align=off,sleep=off"] + arguments(workdir)
        outcome = qemu_run.run(args, workdir, timeout=300)
    report = run_scenario.parse_report(outcome.console)
    if key not in report or (intact and report.get("hash") != "ok"):
        sys.exit("bench: no %s in the report of qemu-system-arm %s:\n%s%s" % (
            key, " ".join(args), outcome.console[-2000:], outcome.serial[-2000:]))
    return int(report[key], 16) // TICKS_PER_INSTRUCTION


def boot(image, intact=True):
    """From reset to the kernel's first reading, booted by QEMU's -kernel.
    The near-empty kernel has no hash of its own bytes to check."""
    return reading(lambda _: ["-kernel", image], "cntpct", intact)


def decoder_alone(build, payload):
    return reading(lambda _: ["-kernel", os.path.join(build, "bench", "decoder_run.elf"),
                              "-device", "loader,file=%s,addr=%#x,force-raw=on" % (payload, PAYLOAD_AT),
                              "-device", "loader,addr=%#x,data=%d,data-len=4" % (PAYLOAD_LENGTH_AT,
                                                                               os.path.getsize(payload))],
                   "decoder_ticks", intact=False)


def uimage(kernel, workdir, standalone=False):
    path = os.path.join(workdir, os.path.basename(kernel) + ".uimg")
    if standalone:
        # Runs in place: no copy, no unpacking, no device tree.
        kind, at, data = ["-O", "u-boot", "-T", "standalone", "-C", "none"], UIMAGE_AT + UIMAGE_HEADER, kernel
    else:
        data = path + ".gz"
        with open(data, "wb") as out:
            subprocess.run(["gzip", "-9", "-n", "-c", kernel], check=True, stdout=out)
        kind, at = ["-O", "linux", "-T", "kernel", "-C", "gzip"], KERNEL_AT
    subprocess.run(["mkimage", "-A", "arm", *kind, "-a", "%#x" % at, "-e", "%#x" % at,
                    "-n", "vetra", "-d", data, path], check=True, stdout=subprocess.DEVNULL)
    return path


def uboot(image):
    """From reset to the kernel's first reading, U-Boot running BOOTM."""
    def arguments(workdir):
        return (firmware.uboot_with_environment(workdir, {"bootdelay": "0", "autostart": "yes", "bootcmd": BOOTM}) +
                ["-device", "loader,file=%s,addr=%#x,force-raw=on" % (image, UIMAGE_AT)])
    return reading(arguments, "cntpct")


def table(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths))))


def number(value):
    return "{:,}".format(value)


def ratio(a, b):
    return "%.4fx" % (a / b)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build", "bench"),
                        help="cross build directory for the benchmark (default build/bench)")
    parser.add_argument("--data", default=shutil.which("qemu-system-arm"),
                        help="file whose first bytes make the real data (default: the qemu-system-arm binary)")
    args = parser.parse_args()
    build, data = os.path.abspath(args.build), os.path.abspath(args.data)
    configure(build, data)

    qemu_start = boot(os.path.join(build, "tests", "probe", "probe.bin"))
    natural = os.path.join(build, "tests", "probe", "probe.bin")
    empty = os.path.join(build, "bench", "empty_kernel.bin")
    kernels = [("near-empty kernel", empty, os.path.join(build, "bench", "bench_empty")),
               ("probe, natural size", natural, os.path.join(build, "vetra"))]
    for kind, label in KINDS:
        for mib in SIZES_MIB:
            name = "bench_%s_%dm" % (kind, mib)
            kernels.append(("%s %d MiB" % (label, mib), os.path.join(build, "tests", "probe", name + ".bin"),
                            os.path.join(build, "bench", name)))

    with tempfile.TemporaryDirectory(prefix="vetra-bench-") as workdir:
        uboot_start = uboot(uimage(natural, workdir, standalone=True))
        results = []
        for label, kernel, image in kernels:
            boot_count = boot(image + ".img", intact=kernel != empty) - qemu_start
            alone = decoder_alone(build, os.path.join(image + ".dir", "payload.bin"))
            peer = peer_size = None
            if kernel not in (natural, empty):
                peer_image = uimage(kernel, workdir)
                peer, peer_size = uboot(peer_image) - uboot_start, os.path.getsize(peer_image)
            results.append((label, os.path.getsize(kernel), os.path.getsize(image + ".img"), boot_count, alone,
                            peer_size, peer))

    print("Boot cost in instructions: QEMU virt, Cortex-A15, -icount shift=10")
    print("real data: the first bytes of %s (%s bytes)" % (data, number(os.path.getsize(data))))
    print()
    rows = [("kernel", "unpacked", "image", "boot", "decoder alone", "boot/decoder", "road", "gzip uImage",
             "U-Boot bootm")]
    for label, unpacked, size, boot_count, alone, peer_size, peer in results:
        rows.append((label, number(unpacked), number(size), number(boot_count), number(alone), ratio(boot_count, alone),
                     number(boot_count - alone), number(peer_size) if peer else "-", number(peer) if peer else "-"))
    table(rows)
    print()
    rows = [("per unpacked byte, %d to %d MiB" % SIZES_MIB, "boot", "decoder alone", "boot/decoder", "U-Boot bootm")]
    by_label = {r[0]: r for r in results}
    for kind, label in KINDS:
        small, large = (by_label["%s %d MiB" % (label, mib)] for mib in SIZES_MIB)
        span = large[1] - small[1]
        slope = [(large[i] - small[i]) / span for i in (3, 4, 6)]
        rows.append((label, "%.2f" % slope[0], "%.2f" % slope[1], ratio(slope[0], slope[1]), "%.2f" % slope[2]))
    table(rows)
    print()
    for line in (
            "Fixed cost: %s instructions, the boot of the near-empty kernel (%s bytes, which reads the count and"
            % (number(results[0][3]), number(results[0][1])),
            "reports it); the probe at its natural size adds the unpacking of its own bytes.",
            "Boot: from the image's first instruction to the kernel's (QEMU's own start, %d instructions, left out)."
            % qemu_start,
            "Decoder alone: the image's xz_decompress_buffer on the same payload, outside any boot: the limit.",
            "Road: boot less decoder alone, what the start-up road adds (the RAM-start check over QEMU's tree,",
            "the moves, the caches and the MMU).",
            "U-Boot bootm: the same kernel gzipped into a uImage, from the boot command to the kernel's entry (less",
            "a bootm of a standalone image that runs in place).",
            "Per byte: the slope between the two sizes, so the warm-up and the fixed cost drop out."):
        print(line)


if __name__ == "__main__":
    main()
