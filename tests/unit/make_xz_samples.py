#!/usr/bin/env python3
"""Writes the decompressor tests' inputs into OUT_DIR: a kernel-like sample
(sample.bin), its payload as the image carries it (sample.payload: the XZ
stream and the size word), and the same with a CRC64 check
(sample_crc64.payload), which the decoder does not support.

Usage: make_xz_samples.py MAKE_PAYLOAD OUT_DIR
"""
import os
import random
import struct
import subprocess
import sys


def sample():
    # Repetitive code-like words mixed with noise: several LZMA2 chunks and
    # real work for the branch-call filter.
    rng = random.Random(20261227)
    words = []
    for i in range(96 * 1024):
        if i % 7 == 0:
            words.append(0xeb000000 | rng.randrange(1 << 24))
        elif i % 3 == 0:
            words.append(rng.randrange(1 << 32))
        else:
            words.append(0xe1a00000 | (i & 0xfff))
    return struct.pack(f"<{len(words)}I", *words)


def main():
    make_payload, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    data = sample()
    with open(os.path.join(out, "sample.bin"), "wb") as f:
        f.write(data)
    subprocess.run([sys.executable, make_payload, os.path.join(out, "sample.bin"),
                    os.path.join(out, "sample.payload")], check=True)
    crc64 = subprocess.run(["xz", "--format=xz", "--check=crc64", "--arm", "--lzma2=dict=32MiB", "--stdout"],
                           input=data, check=True, capture_output=True).stdout
    with open(os.path.join(out, "sample_crc64.payload"), "wb") as f:
        f.write(crc64 + struct.pack("<I", len(data)))


if __name__ == "__main__":
    main()
