#!/usr/bin/env python3
"""Writes the division cases of the target lib test with the host's results."""
import random
import sys

M = 1 << 32
edges = [0, 1, 2, 3, 7, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff]
edges += [1 << i for i in range(32)] + [(1 << i) - 1 for i in range(2, 32)]
rng = random.Random(20261227)
pairs = [(n, d) for n in edges for d in edges if d != 0]
pairs += [(rng.getrandbits(32), rng.getrandbits(rng.randint(1, 32)) or 1) for _ in range(3000)]


def signed(v):
    return v - M if v & 0x80000000 else v


def trunc_div(n, d):
    q = abs(n) // abs(d)
    return q if (n < 0) == (d < 0) else -q


with open(sys.argv[1], "w") as f:
    f.write("struct division_case { uint32_t n, d, q, r; };\n")
    f.write("const division_case unsigned_cases[] = {\n")
    for n, d in pairs:
        f.write(f"\t{{{n:#x}u, {d:#x}u, {n // d:#x}u, {n % d:#x}u}},\n")
    f.write("};\nconst division_case signed_cases[] = {\n")
    for n, d in pairs:
        sn, sd = signed(n), signed(d)
        if sn == -(1 << 31) and sd == -1:
            continue  # overflows: undefined in C, not a case
        q = trunc_div(sn, sd)
        r = sn - q * sd
        f.write(f"\t{{{n:#x}u, {d:#x}u, {q % M:#x}u, {r % M:#x}u}},\n")
    f.write("};\n")
