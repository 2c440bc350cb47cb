#!/usr/bin/env python3
"""The road's drop from HYP to SVC mode, which no kernel report can show: the
shim enters the image in HYP mode with asynchronous aborts unmasked, and
gdb-multiarch, attached to QEMU's gdb stub, reads the CPSR where the road
goes on in SVC mode (in_svc). It must be SVC with IRQ, FIQ and asynchronous
aborts masked. Exit status 0 pass, 1 fail."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import boot_image
import qemu_run
import shim
import workfiles
from scenarios import HYP_VIRT, SHIM_AT

IMAGE_AT = 0x48100000
ENTRY_CPSR = 0x0DA  # HYP, IRQ and FIQ masked, asynchronous aborts not
SVC_ALL_MASKED = 0x1D3
CPSR_LINE = re.compile(r"^\$\d+ = (0x[0-9a-f]+)$", re.M)


def cpsr_at_continuation(build_dir, cpu, timeout=20):
    """The CPSR at the image's first instruction and at in_svc."""
    image = os.path.join(build_dir, "vetra.img")
    in_svc = boot_image.vetra_image.symbols(os.path.join(build_dir, "vetra.elf"))["in_svc"]
    with tempfile.TemporaryDirectory(prefix="vetra-hyp-drop-") as workdir:
        with open(os.path.join(build_dir, "tests/shim/shim.bin"), "rb") as f:
            patched = workfiles.write(workdir, "shim.bin", shim.patched(f.read(), IMAGE_AT, 0, 0, cpsr=ENTRY_CPSR))
        qemu = " ".join(["exec", "qemu-system-arm"] + qemu_run.machine_arguments(HYP_VIRT, cpu, "1G") +
                        qemu_run.loader(image, IMAGE_AT) + qemu_run.loader(patched, SHIM_AT, starts=True) +
                        ["-S", "-gdb", "stdio"])
        commands = ["set pagination off", "set confirm off", "target remote | " + qemu,
                    "break *%#x" % IMAGE_AT, "continue", "p/x $cpsr",
                    "break *%#x" % (IMAGE_AT + in_svc), "continue", "p/x $cpsr", "kill"]
        args = ["timeout", str(timeout), "gdb-multiarch", "-nx", "-batch"]
        for command in commands:
            args += ["-ex", command]
        out = subprocess.run(args, capture_output=True, text=True).stdout
    values = [int(v, 16) for v in CPSR_LINE.findall(out)]
    if len(values) != 2:
        raise RuntimeError("gdb did not stop at the entry and at in_svc:\n" + out)
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build_dir", help="a cross build's directory")
    parser.add_argument("cpu")
    args = parser.parse_args()
    entry, continuation = cpsr_at_continuation(args.build_dir, args.cpu)
    if entry & 0x1FF != ENTRY_CPSR:
        print("FAIL: premise broken, the image was entered with CPSR %#x, not %#x" % (entry, ENTRY_CPSR))
        return 1
    if continuation & 0x1FF != SVC_ALL_MASKED:
        print("FAIL: CPSR %#x in SVC mode after the drop, expected mode and masks %#x"
              % (continuation, SVC_ALL_MASKED))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
