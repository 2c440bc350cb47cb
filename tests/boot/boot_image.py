"""What the runner reads from a built boot image beyond its headers (read by
tests/image/vetra_image.py): the placement test's inputs, the payload's XZ
stream, and damaged copies of it."""
import lzma
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "image"))
import vetra_image  # noqa: E402

IMAGE_MAGIC = 0x016F2818
IMAGE_MAGIC_OFFSET = 0x24
MACHINE_I386 = 0x014C
EFI_ABORTED = 0x80000015
# ARM code that returns the word at a PC-relative offset: ldr r1, [pc, #8]
# (the offset, after the code); add r1, pc, r1; ldr r0, [r1]; mov pc, lr.
RETURN_WORD_AT_OFFSET = (0xE59F1008, 0xE08F1001, 0xE5910000, 0xE1A0F00E)
PC_OF_ADD = 12  # the add's PC: its address + 8
HEAP_AND_TABLE_ROOM = 0x10000 + 0x4000
XZ_MAGIC = b"\xfd7zXZ\x00"
# Room for the kernel on the firmware path: the 32 MiB reserved from 0x3000
# above a 2 MiB boundary, from the kernel address 0x8000 above it on.
KERNEL_ROOM = 0x2000000 - (0x8000 - 0x3000)
word = vetra_image.u32


class Image:
    def __init__(self, img_path, elf_path):
        self.data = open(img_path, "rb").read()
        self.symbols = vetra_image.symbols(elf_path)
        if vetra_image.boot_header(self.data)[9] != IMAGE_MAGIC:
            raise ValueError(img_path + ": no boot image magic")

    def symbol(self, name):
        if name not in self.symbols:
            raise KeyError("the image's ELF has no symbol " + name)
        return self.symbols[name]

    @property
    def size_word_offset(self):
        return vetra_image.size_word_offset(self.data)

    @property
    def unpacked_size(self):
        return word(self.data, self.size_word_offset)

    @property
    def payload_start(self):
        return self.symbol("payload_start")

    def overlap(self, load, kernel):
        """Part of the placement test: whether the image at `load` must move
        out of the kernel's way (stack top and the fix-up point from the ELF)."""
        above_heap = kernel >= load + self.symbol("stack_top") + HEAP_AND_TABLE_ROOM
        below_code = kernel + self.unpacked_size <= load + self.symbol("fixup_and_decompress")
        return not (above_heap or below_code), above_heap, below_code

    def relocation_offset(self, load, kernel):
        """Destination - source of the self-relocation of an image at `load`
        out of the way of the kernel at `kernel`."""
        source = (load + self.symbol("placement_check")) & ~31
        destination = (kernel + self.unpacked_size + self.symbol("relocation_gap")) & ~0xFF
        return destination - source


# The XZ stream: header (magic, flags, CRC32), one block, index, footer.
def stream_layout(image):
    data, start = image.data, image.payload_start
    if data[start:start + 6] != XZ_MAGIC:
        raise ValueError("the payload is not an XZ stream")
    end = image.size_word_offset
    if data[end - 2:end] != b"YZ":
        raise ValueError("the size word does not follow the stream footer")
    backward_size = (word(data, end - 8) + 1) * 4
    index = end - 12 - backward_size
    position = index + 1
    records, position = varint(data, position)
    if records != 1:
        raise ValueError("expected one block, found %d" % records)
    unpadded, position = varint(data, position)
    block = start + 12
    header_size = (data[block] + 1) * 4
    layout = {"flags": start + 6, "header_crc": start + 8, "data": block + header_size,
              "data_end": block + unpadded - 4, "check": block + (unpadded - 4 + 3) // 4 * 4}
    # The damage must land where it is meant to: the located check field
    # holds the CRC-32 of what the stream unpacks to.
    kernel = lzma.decompress(data[start:end], format=lzma.FORMAT_XZ)
    if word(data, layout["check"]) != zlib.crc32(kernel) or len(kernel) != image.unpacked_size:
        raise ValueError("the payload's block check is not where the index says")
    return layout


def varint(data, position):
    value, shift = 0, 0
    while True:
        byte = data[position]
        value |= (byte & 0x7F) << shift
        position += 1
        shift += 7
        if not byte & 0x80:
            return value, position


def with_size_word(image, value):
    """A copy of the image file whose size word says `value`."""
    data = bytearray(image.data)
    struct.pack_into("<I", data, image.size_word_offset, value)
    return bytes(data)


def damaged(image, kind):
    """A copy of the image file with one kind of damage in its header (which
    a firmware must refuse: the boot loaders' magic, a PE Machine field naming
    another processor), its EFI entry point or its payload."""
    data = bytearray(image.data)
    if kind == "boot_magic":
        data[IMAGE_MAGIC_OFFSET] ^= 0x01
        return bytes(data)
    if kind == "pe_machine":
        struct.pack_into("<H", data, vetra_image.boot_header(data)[15] + 4, MACHINE_I386)
        return bytes(data)
    if kind == "unpacked_size_too_large":
        # One byte more than the firmware path reserves from the kernel
        # address: 32 MiB less 20 KiB.
        struct.pack_into("<I", data, image.size_word_offset, KERNEL_ROOM + 1)
        return bytes(data)
    if kind == "kernel_bss_too_large":
        # The kernel fits, its zero-initialised area then passes the end of
        # the reservation by one byte.
        struct.pack_into("<I", data, image.symbol("kernel_bss_size"), KERNEL_ROOM + 1 - image.unpacked_size)
        return bytes(data)
    if kind == "entry_returns_data_word":
        # The entry point's code replaced by a return of another status, which
        # it reads from the last word of .data's stored bytes (zero fill): it
        # reaches the caller only if the firmware laid .data at its place.
        entry = vetra_image.pe_headers(data)[1][6]
        status_at = len(data) - 4
        if word(data, status_at) != 0:
            raise ValueError("the last word of the file is not zero fill")
        struct.pack_into("<I", data, status_at, EFI_ABORTED)
        struct.pack_into("<5I", data, entry, *RETURN_WORD_AT_OFFSET, status_at - (entry + PC_OF_ADD))
        return bytes(data)
    layout = stream_layout(image)
    if kind == "magic":
        data[image.payload_start] ^= 0x01
    elif kind == "data":
        middle = (layout["data"] + layout["data_end"]) // 2
        data[middle] ^= 0x20
    elif kind == "check":
        data[layout["check"] + 1] ^= 0x01
    elif kind == "check_type":
        flags = layout["flags"]
        data[flags + 1] = 0x0A  # SHA-256
        struct.pack_into("<I", data, layout["header_crc"], zlib.crc32(bytes(data[flags:flags + 2])))
    elif kind == "short_size_word":
        return with_size_word(image, image.unpacked_size // 2)
    else:
        raise ValueError("unknown damage " + kind)
    return bytes(data)
