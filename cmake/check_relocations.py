#!/usr/bin/env python3
"""Fails when an object holds a relocation that needs a fixed address or the GOT.

Code that runs before the start-up code has adjusted anything (the EFI stub,
the RAM-start check, libfdt, lib/) must be position independent on its own:
every address it forms must be relative to the program counter.
With --allow-got, loads through the GOT pass: the decompressor's compiled
routines reach their globals that way, after the start-up code has fixed
the GOT up, but must still hold no absolute address of their own.
Usage: check_relocations.py READELF STAMP [--allow-got] OBJECT...
"""
import re
import subprocess
import sys

FORBIDDEN = re.compile(
    r"^R_ARM_(ABS\d*|TARGET1|TARGET2|MOVW_ABS_NC|MOVT_ABS|THM_MOVW_ABS_NC|THM_MOVT_ABS|"
    r"GOT_BREL|GOT_PREL|GOT32|GOT_ABS|GOT_BREL12|GOTOFF32|GOTOFF12|GOTPC|BASE_ABS|ABS32_NOI)$")
SECTION = re.compile(r"^Relocation section '\.rela?(\S*)'")


GOT = re.compile(r"^R_ARM_(GOT_BREL|GOT_PREL|GOTPC|GOTOFF32|GOTOFF12|GOT_BREL12)$")


def bad_relocations(readelf, obj, allow_got):
    out = subprocess.run([readelf, "-rW", obj], check=True, capture_output=True, text=True).stdout
    bad = []
    section = ""
    for line in out.splitlines():
        m = SECTION.match(line)
        if m:
            section = m.group(1)
            continue
        fields = line.split()
        if len(fields) < 3 or not fields[2].startswith("R_ARM_"):
            continue
        if section.startswith((".debug", ".comment", ".ARM.attributes")):
            continue
        if FORBIDDEN.match(fields[2]) and not (allow_got and GOT.match(fields[2])):
            bad.append(f"{obj}: {section}: {fields[2]} {' '.join(fields[4:])}")
    return bad


def main():
    readelf, stamp, objects = sys.argv[1], sys.argv[2], sys.argv[3:]
    allow_got = objects[:1] == ["--allow-got"]
    objects = objects[allow_got:]
    bad = [b for obj in objects for b in bad_relocations(readelf, obj, allow_got)]
    if bad:
        print("error: absolute or GOT relocations in code that must be position independent:", file=sys.stderr)
        for b in bad:
            print("  " + b, file=sys.stderr)
        return 1
    if stamp != "-":
        open(stamp, "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
