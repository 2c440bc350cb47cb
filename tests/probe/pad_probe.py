#!/usr/bin/env python3
"""Makes a probe kernel file of a chosen length from the linked probe: writes
the length into the probe's size word, fills up to the length with
deterministic filler that compresses about as well as real code (or with the
first bytes of a file given), and ends the file with the CRC-32 of every byte
before it, which the probe checks."""
import argparse
import random
import struct
import zlib


def filler(length):
    """Pieces of a fixed random vocabulary with a few random bytes between
    them: repeats for the compressor to find, literals it cannot shrink; about
    as compressible as a kernel (4:1)."""
    rng = random.Random(0x7e7a)
    vocabulary = rng.randbytes(1 << 18)
    pieces, total = [], 0
    while total < length:
        n = rng.randrange(16, 96)
        start = rng.randrange(0, len(vocabulary) - n)
        literals = rng.randbytes(rng.randrange(0, 4))
        pieces += [vocabulary[start:start + n], literals]
        total += n + len(literals)
    return b"".join(pieces)[:length]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("core", help="objcopy output of the probe")
    parser.add_argument("size_word_offset", type=lambda v: int(v, 0))
    parser.add_argument("size", type=lambda v: int(v, 0), help="file length; 0 for the smallest")
    parser.add_argument("output")
    parser.add_argument("--fill-from", metavar="FILE", help="pad with the first bytes of FILE instead")
    args = parser.parse_args()

    core = bytearray(open(args.core, "rb").read())
    natural = (len(core) + 3) // 4 * 4 + 4
    size = args.size or natural
    if size < natural or size % 4:
        parser.error(f"size {size:#x} must be a multiple of 4 and at least {natural:#x}")
    struct.pack_into("<I", core, args.size_word_offset, size)
    room = size - 4 - len(core)
    if args.fill_from:
        with open(args.fill_from, "rb") as f:
            padding = f.read(room)
        if len(padding) < room:
            parser.error(f"{args.fill_from} holds fewer than the {room} bytes of padding")
    else:
        padding = filler(room)
    body = bytes(core) + padding
    with open(args.output, "wb") as out:
        out.write(body + struct.pack("<I", zlib.crc32(body)))


if __name__ == "__main__":
    main()
