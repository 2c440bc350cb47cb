"""Reads a built boot image the way its users do: the boot header and the
extension record (boot loaders), the PE/COFF headers (UEFI firmware), and
the link symbols of its ELF file (for tests that patch a copy)."""
import struct
import subprocess

BOOT_HEADER = struct.Struct("<16I")
COFF_HEADER = struct.Struct("<4sHHIIIHH")
OPTIONAL_HEADER = struct.Struct("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII")
SECTION = struct.Struct("<8sIIIIIIHHI")


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def boot_header(img):
    return BOOT_HEADER.unpack_from(img, 0)


def extension_record(img):
    """The words of the first extension record, its length word first."""
    offset = boot_header(img)[14]
    length = u32(img, offset)
    return [u32(img, offset + 4 * i) for i in range(length)], offset


def size_word_offset(img):
    return extension_record(img)[0][2]


def pe_headers(img):
    pe = boot_header(img)[15]
    coff = COFF_HEADER.unpack_from(img, pe)
    optional = OPTIONAL_HEADER.unpack_from(img, pe + COFF_HEADER.size)
    directories_at = pe + COFF_HEADER.size + OPTIONAL_HEADER.size
    directories = [struct.unpack_from("<II", img, directories_at + 8 * i) for i in range(optional[-1])]
    sections_at = pe + COFF_HEADER.size + coff[6]
    sections = [SECTION.unpack_from(img, sections_at + SECTION.size * i) for i in range(coff[2])]
    return coff, optional, directories, sections, sections_at


def symbols(elf, nm="arm-none-eabi-nm"):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            table[fields[2]] = int(fields[0], 16)
    return table
