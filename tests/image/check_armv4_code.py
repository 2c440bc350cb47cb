#!/usr/bin/env python3
"""ARMv4 processors (sa1100, sa1110) treat bx and blx as undefined. Outside
the HYP routines (hyp_*, hvc_*), which only processors with the
Virtualization Extensions reach, an ARMv4 image must do without them.

Usage: check_armv4_code.py OBJDUMP ELF
"""
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(\S+)>:$")
INTERWORKING = re.compile(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(bx|blx)\w*\s")


def main():
    objdump, elf = sys.argv[1], sys.argv[2]
    listing = subprocess.run([objdump, "-d", elf], check=True, capture_output=True, text=True).stdout
    function, bad = None, []
    for line in listing.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
        elif INTERWORKING.match(line) and not function.startswith(("hyp_", "hvc_")):
            bad.append(f"{function}: {line.strip()}")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
