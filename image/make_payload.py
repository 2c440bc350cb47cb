#!/usr/bin/env python3
"""Compresses a raw kernel into the image's payload: one XZ stream (CRC32
check, ARM branch-call filter, then LZMA2 with a 32 MiB dictionary) and the
little-endian word of the unpacked size.

Usage: make_payload.py KERNEL OUTPUT
"""
import struct
import subprocess
import sys

XZ = ["xz", "--format=xz", "--check=crc32", "--arm", "--lzma2=dict=32MiB", "--stdout"]
STREAM_HEADER = bytes.fromhex("fd377a585a000001")
# Block header: size byte, flags (two filters, no sizes), ARM filter without
# properties, LZMA2 with its dictionary byte 0x1a (32 MiB), padding.
BLOCK_FILTERS = bytes.fromhex("0201" "0700" "21011a" "00")


def main():
    kernel, output = sys.argv[1], sys.argv[2]
    with open(kernel, "rb") as f:
        data = f.read()
    stream = subprocess.run(XZ, input=data, check=True, capture_output=True).stdout
    if stream[:8] != STREAM_HEADER or stream[12:20] != BLOCK_FILTERS:
        sys.exit(f"make_payload.py: xz wrote an unexpected stream or block header: {stream[:24].hex()}")
    with open(output, "wb") as f:
        f.write(stream + struct.pack("<I", len(data)))


if __name__ == "__main__":
    main()
