#!/usr/bin/env python3
"""Checks a built boot image against its layout rules, reading it as a boot
loader and as a PE/COFF loader would, and its payload as the decompressor
does. Prints every broken rule; exits 1 when there is one.

Usage: check_layout.py IMAGE ELF INPUTS
INPUTS is the image's inputs file: lines kernel=PATH and kernel_bss=BYTES.
"""
import lzma
import struct
import sys
import zlib

import vetra_image as vi

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)


def check_boot_header(img):
    words = vi.boot_header(img)
    expect(words[0] == words[1] == 0xe2255a4d, "words 0 and 1 are the 'MZ' exclusive-or pair")
    expect(img[:2] == b"MZ", "the file starts with 'MZ'")
    expect(all(w == 0xe1a00000 for w in words[2:8]), "words 2-7 are no-ops")
    branch = words[8]
    offset = (branch & 0xffffff) - ((branch & 0x800000) << 1)
    expect(branch >> 24 == 0xea, "word 8 is an unconditional branch")
    expect(0x20 + 8 + 4 * offset == 0x1000, f"the branch reaches 0x1000 (not {0x28 + 4 * offset:#x})")
    expect(words[9] == 0x016f2818, "image_magic")
    expect(words[10] == 0, "image_start is 0")
    expect(words[11] == len(img), f"image_end {words[11]:#x} is the file length {len(img):#x}")
    expect(img[0x30:0x34] == bytes([1, 2, 3, 4]), "endian_word")
    expect(words[13] == 0x45454545, "extension_marker")
    expect(words[15] == 0x40, "pe_header_offset / e_lfanew is 0x40")


def check_pe(img, sym):
    coff, opt, directories, sections, sections_at = vi.pe_headers(img)
    signature, machine, count, stamp, symtab, nsyms, optional_size, characteristics = coff
    expect(signature == b"PE\0\0", "PE signature")
    expect(machine == 0x1c2, "Machine 0x1c2")
    expect(count == 2, "two sections")
    expect((stamp, symtab, nsyms) == (0, 0, 0), "no time stamp, no symbols")
    expect(optional_size == 0x90, "SizeOfOptionalHeader 0x90")
    expect(characteristics == 0x306, "Characteristics 0x306")
    (magic, link_major, link_minor, size_of_code, size_of_init, size_of_uninit, entry, base_of_code,
     base_of_data, image_base, section_alignment, file_alignment, os_major, os_minor, image_major,
     image_minor, sub_major, sub_minor, win32, size_of_image, size_of_headers, checksum, subsystem,
     dll, stack_reserve, stack_commit, heap_reserve, heap_commit, loader_flags, rva_count) = opt
    expect(magic == 0x10b, "PE32 magic")
    expect((link_major, link_minor) == (2, 20), "linker version 2.20")
    expect(sections_at == 0xe8, "section table at 0xe8")
    expect(sections_at + 40 * count <= 0x1000, "headers end before 0x1000")
    expect(all(b == 0 for b in img[sections_at + 40 * count:0x1000]), "zero fill up to 0x1000")
    text, data = sections
    t_name, t_vsize, t_va, t_raw_size, t_raw, *t_rest, t_chars = text
    d_name, d_vsize, d_va, d_raw_size, d_raw, *d_rest, d_chars = data
    expect(t_name == b".text\0\0\0" and d_name == b".data\0\0\0", "section names")
    expect(t_va == t_raw == 0x1000, ".text at 0x1000 in file and memory")
    expect(t_vsize == t_raw_size == size_of_code, ".text sizes equal SizeOfCode")
    expect(d_va == d_raw == t_va + t_vsize, ".data follows .text, file offset = RVA")
    expect(d_va % 0x1000 == 0, ".data on a 4 KiB boundary")
    expect(d_raw + d_raw_size == len(img), "the sections cover the file to its end")
    expect(d_raw_size % 0x200 == 0, ".data's stored size is a multiple of 512")
    expect(d_vsize == size_of_init, "SizeOfInitializedData is the memory size of .data")
    expect(d_vsize == -(-(sym["stack_top"] + 0x10000 - d_va) // 0x1000) * 0x1000,
           "memory size of .data = stack_top + the 64 KiB heap - .data start rounded up to 4 KiB")
    expect(size_of_image == d_va + d_vsize, "SizeOfImage = .data start + its memory size")
    expect(size_of_image % section_alignment == 0, "SizeOfImage is a multiple of SectionAlignment")
    expect(all(v == 0 for v in t_rest + d_rest), "no relocations or line numbers in the sections")
    expect(t_chars == 0x60000020 and d_chars == 0xc0000040, "section characteristics")
    expect(size_of_uninit == 0, "SizeOfUninitializedData 0")
    expect(t_va <= entry < t_va + t_vsize and entry % 4 == 0, "entry point is ARM code in .text")
    expect(entry == sym["uefi_image_entry"], "entry point is the UEFI entry")
    expect((base_of_code, base_of_data, image_base) == (t_va, d_va, 0), "BaseOfCode, BaseOfData, ImageBase")
    expect((section_alignment, file_alignment) == (0x1000, 0x200), "alignments")
    expect((os_major, os_minor, image_major, image_minor, sub_major, sub_minor, win32) == (0, 0, 3, 0, 0, 0, 0),
           "versions")
    expect((size_of_headers, checksum, subsystem, dll) == (0x1000, 0, 10, 0), "SizeOfHeaders, CheckSum, Subsystem")
    expect((stack_reserve, stack_commit, heap_reserve, heap_commit, loader_flags) == (0, 0, 0, 0, 0),
           "reserve and commit sizes, LoaderFlags")
    expect(rva_count == 6 and all(d == (0, 0) for d in directories), "six empty data directories")


def check_extension(img, sym, kernel_bss):
    words, offset = vi.extension_record(img)
    expect(offset == sym["extension_table"], "extension_table_offset")
    expect(len(words) == 6, "the record has 6 words")
    expect(struct.pack("<I", words[1]) == b"RVQT", "tag RVQT")
    expect(words[2] == sym["payload_end"] - 4, "word 2 is the size word's offset")
    expect(words[3] == kernel_bss, f"word 3 is the kernel's bss size {kernel_bss:#x}")
    expect(words[4:6] == [0x8000, 0x10000], "kernel_ram_offset and heap_size")
    expect(vi.u32(img, offset + 24) == 0, "a zero length word ends the list")


def check_layout_table(img, sym):
    at = sym["boot_layout_table"]
    w = [vi.u32(img, at + 4 * i) for i in range(9)]
    expect(w[0] == at, "word 0: its own link address")
    expect(w[1:5] == [sym["decompressor_bss"], sym["decompressor_bss_end"], sym["GOT"], sym["GOT_end"]],
           "words 1-4: bss and GOT bounds")
    expect((w[5] + at + 20) % 2**32 == sym["stack_top"], "word 5 gives stack_top")
    expect((w[6] + at + 20) % 2**32 == sym["image_end"] == len(img), "word 6 gives image_end")
    expect((w[7] + sym["placement_check"]) % 2**32 == sym["decompressor_bss_end"] + 0x104000,
           "word 7 gives the cache-on headroom")
    expect((w[8] + at + 32) % 2**32 == sym["payload_end"] - 4, "word 8 gives the size word")
    expect(sym["decompressor_bss"] == len(img) and len(img) % 16 == 0, "bss starts 16-aligned at the image end")
    expect(sym["stack_top"] == sym["decompressor_bss_end"] + 0x1000, "4 KiB stack directly above bss")
    expect(sym["GOT"] == sym["data_start"], "the GOT opens .data")


def check_payload(img, sym, kernel):
    start, end = sym["payload_start"], sym["payload_end"]
    stream = img[start:end - 4]
    size = vi.u32(img, end - 4)
    expect(stream[:6] == b"\xfd7zXZ\0" and stream[6:8] == b"\0\1", "stream header with check type CRC32")
    expect(zlib.crc32(stream[6:8]) == vi.u32(stream, 8), "stream header CRC32")
    expect(stream[12:20] == bytes.fromhex("0201070021011a00"), "block: ARM branch-call filter, then LZMA2 0x1a")
    expect(stream[-2:] == b"YZ", "stream footer")
    expect(all(b == 0 for b in img[end:sym["data_start"]]), "zero fill after the size word")
    unpacked = lzma.decompress(stream, format=lzma.FORMAT_XZ)
    expect(len(unpacked) == size, f"the stream unpacks to the size word ({len(unpacked)} vs {size})")
    expect(unpacked == kernel, "the payload unpacks to exactly the kernel")


def main():
    image, elf, inputs = sys.argv[1:4]
    with open(image, "rb") as f:
        img = f.read()
    settings = dict(line.split("=", 1) for line in open(inputs).read().split("\n") if "=" in line)
    with open(settings["kernel"], "rb") as f:
        kernel = f.read()
    sym = vi.symbols(elf)
    check_boot_header(img)
    check_pe(img, sym)
    check_extension(img, sym, int(settings["kernel_bss"], 0))
    check_layout_table(img, sym)
    check_payload(img, sym, kernel)
    for failure in failures:
        print(f"{image}: broken: {failure}")
    print(f"{image}: {'ok' if not failures else f'{len(failures)} broken rules'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
