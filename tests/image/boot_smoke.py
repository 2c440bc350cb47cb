#!/usr/bin/env python3
"""Boots a semihosting build's image around the test kernel under QEMU and
checks what happened: the kernel's report for a good image, or, for a copy
with a damaged payload, the exact halt message and no kernel entry.

Usage: boot_smoke.py MACHINE IMAGE ELF [--load ADDR | --user-entry LOADER] [--damage KIND]
                     [--console semihosting|pl011|none]
MACHINE: virt (Cortex-A15, 1 GiB), virt-hyp (the same, entered in HYP mode)
or integratorcp (ARM926). --user-entry boots the image at 0x41000000
through a loader that enters it in user mode.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import zlib

import vetra_image as vi

MACHINES = {
    "virt": (["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"], 0xffffffff),
    "virt-hyp": (["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1G"], 0xffffffff),
    "integratorcp": (["-M", "integratorcp", "-cpu", "arm926", "-audiodev", "none,id=snd0"], 0x113),
}


def flip(offset, bit=0x01):
    def apply(img, sym):
        img[offset(img, sym)] ^= bit
    return apply


def unsupported_check(img, sym):
    # Check type 10 (SHA-256) with a header CRC32 that matches it.
    start = sym["payload_start"]
    img[start + 7] = 0x0a
    img[start + 8:start + 12] = zlib.crc32(bytes(img[start + 6:start + 8])).to_bytes(4, "little")


def shorter_size_word(img, sym):
    at = vi.size_word_offset(img)
    img[at:at + 4] = (vi.u32(img, at) - 1).to_bytes(4, "little")


def crc32_offset(img, sym):
    footer = vi.size_word_offset(img) - 12
    return footer - (vi.u32(img, footer + 4) + 1) * 4 - 4 + 1


DAMAGES = {
    "wrong_magic": (flip(lambda img, sym: sym["payload_start"] + 1),
                    "Input is not in the XZ format (wrong magic bytes)"),
    "compressed_byte": (flip(lambda img, sym: (sym["payload_start"] + vi.size_word_offset(img)) // 2, 0x10),
                        "XZ-compressed data is corrupt"),
    "crc32_byte": (flip(crc32_offset), "XZ-compressed data is corrupt"),
    "unsupported_check": (unsupported_check,
                          "Input was encoded with settings that are not supported by this XZ decoder"),
    "longer_than_size_word": (shorter_size_word, "XZ-compressed data is corrupt"),
}
HALTED = "\n\n -- System halted"


USER_ENTRY_IMAGE = 0x41000000
USER_ENTRY_REGISTERS = (0x12345678, 0)


def read(path):
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def boot(machine_args, image, load, user_entry, semihosting, serial, seconds=10):
    """Runs QEMU until it exits, the image halts or the time is up; returns
    what semihosting and the first UART received."""
    if user_entry:
        placement = ["-device", f"loader,file={image},addr={USER_ENTRY_IMAGE:#x}",
                     "-device", f"loader,file={user_entry},addr=0x40200000,cpu-num=0"]
    elif load is None:
        placement = ["-kernel", image]
    else:
        placement = ["-device", f"loader,file={image},addr={load:#x},cpu-num=0"]
    cmd = (["qemu-system-arm"] + machine_args + ["-display", "none", "-monitor", "none",
           "-serial", f"file:{serial}", "-nic", "none", "-chardev", f"file,id=semihosting,path={semihosting}",
           "-semihosting-config", "enable=on,target=native,chardev=semihosting"] + placement)
    qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and qemu.poll() is None:
        time.sleep(0.05)
        if HALTED in read(semihosting) or HALTED in read(serial):
            break
    if qemu.poll() is None:
        qemu.kill()
    qemu.wait()
    return read(semihosting), read(serial)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("machine", choices=MACHINES)
    parser.add_argument("image")
    parser.add_argument("elf")
    parser.add_argument("--load", type=lambda s: int(s, 0))
    parser.add_argument("--user-entry")
    parser.add_argument("--damage", choices=DAMAGES)
    parser.add_argument("--console", choices=("semihosting", "pl011", "none"), default="semihosting",
                        help="where the image's own messages go; the kernel reports on semihosting")
    args = parser.parse_args()
    machine_args, machine_id = MACHINES[args.machine]
    with tempfile.TemporaryDirectory() as tmp:
        image = args.image
        if args.damage:
            img = bytearray(open(args.image, "rb").read())
            DAMAGES[args.damage][0](img, vi.symbols(args.elf))
            image = os.path.join(tmp, "damaged.img")
            open(image, "wb").write(img)
        semihosting, serial = boot(machine_args, image, args.load, args.user_entry,
                                   os.path.join(tmp, "semihosting.txt"), os.path.join(tmp, "serial.txt"))
    # The image's messages come before the kernel's report.
    text = (serial if args.console == "pl011" else "") + semihosting
    print(text)
    if args.console == "pl011" and (not serial.startswith("Uncompressing") or "Uncompressing" in semihosting):
        print("the image's messages did not go to the UART alone")
        return 1
    if args.damage:
        expected = "Uncompressing Vetra...\n\n" + DAMAGES[args.damage][1] + HALTED
        ok = text == expected
        if not ok:
            print(f"expected exactly {expected!r}, got {text!r}")
        return 0 if ok else 1
    # Entered by -kernel the registers are the board's; by the loader all 0.
    if args.user_entry:
        r1, r2 = USER_ENTRY_REGISTERS
    else:
        r1, r2 = (machine_id, None) if args.load is None else (0, 0)
    messages = "" if args.console == "none" else r"Uncompressing Vetra\.\.\. done, booting the kernel\.\n"
    m = re.fullmatch(messages + r"test_kernel r0=(\w{8}) r1=(\w{8}) r2=(\w{8}) cpsr=(\w{8}) fill=ok\n", text)
    if not m:
        print("the kernel's report is missing or wrong")
        return 1
    r0, got_r1, got_r2, cpsr = (int(v, 16) for v in m.groups())
    problems = []
    if r0 != 0 or got_r1 != r1:
        problems.append(f"r0={r0:#x} r1={got_r1:#x}, expected 0 and {r1:#x}")
    if r2 is not None and got_r2 != r2:
        problems.append(f"r2={got_r2:#x}, expected {r2:#x}")
    # Entered in HYP mode the kernel may run in HYP mode too.
    modes = (0x13, 0x1a) if args.machine == "virt-hyp" else (0x13,)
    if cpsr & 0xc0 != 0xc0 or cpsr & 0x1f not in modes:
        problems.append(f"cpsr={cpsr:#x}: not {' or '.join(hex(m) for m in modes)} with IRQ and FIQ masked")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
