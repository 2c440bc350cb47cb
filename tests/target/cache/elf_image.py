"""Reads symbols and bytes of a 32-bit little-endian ELF file (standard library only)."""
import struct

SHT_SYMTAB = 2
SHT_NOBITS = 8
STT_FUNC = 2


class ElfImage:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        shoff, = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum = struct.unpack_from("<HH", self.data, 0x2e)
        self.sections = [struct.unpack_from("<IIIIIIIIII", self.data, shoff + i * shentsize)
                         for i in range(shnum)]
        self.symbols = {}
        self.functions = []
        for sh in self.sections:
            if sh[1] == SHT_SYMTAB:
                self._read_symbols(sh)

    def _read_symbols(self, symtab):
        strtab = self.sections[symtab[6]]
        for off in range(symtab[4], symtab[4] + symtab[5], 16):
            name_off, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, off)
            end = self.data.index(b"\0", strtab[4] + name_off)
            name = self.data[strtab[4] + name_off:end].decode()
            if not name or name.startswith("$") or shndx == 0:
                continue
            self.symbols[name] = (value, size)
            if info & 0xf == STT_FUNC:
                self.functions.append((value, size, name))
        self.functions.sort()

    def address(self, name):
        return self.symbols[name][0]

    def size(self, name):
        return self.symbols[name][1]

    def function_at(self, address):
        """The function symbol that starts exactly at the address, or None."""
        for value, _, name in self.functions:
            if value == address:
                return name
        return None

    def read(self, address, length):
        for sh in self.sections:
            addr, offset, size = sh[3], sh[4], sh[5]
            if sh[1] != SHT_NOBITS and addr and addr <= address and address + length <= addr + size:
                start = offset + address - addr
                return self.data[start:start + length]
        raise ValueError(f"no stored bytes at 0x{address:08x}+{length}")

    def words(self, address, count):
        return list(struct.unpack(f"<{count}I", self.read(address, 4 * count)))
