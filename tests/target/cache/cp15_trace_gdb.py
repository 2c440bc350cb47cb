"""Runs inside gdb-multiarch, connected to a halted QEMU holding the cache
harness: writes the case into harness_case, stops at every CP15 access,
ISB, DSB (and optionally every load) of the cache routines, records it, and
writes the trace and the final registers as JSON.

The case (JSON in the environment variable CP15_CASE):
  routine, r0, r1, r4    what harness_case gets
  hyp                    true: a core that starts in HYP mode stays in it
  overrides              [[coordinates "crn,opc1,crm,opc2", value]]: after
                         such an mrc has run its destination register is set
                         to the value, so the routine sees a register value
                         that the emulated processor does not have
  loads_in               a routine whose loads are recorded too
  dump                   [address, words]: memory read at the end
  out                    path of the JSON result
"""
import json
import os
import struct
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_image import ElfImage  # noqa: E402

CONDITIONS = {
    0x0: lambda n, z, c, v: z, 0x1: lambda n, z, c, v: not z,
    0x2: lambda n, z, c, v: c, 0x3: lambda n, z, c, v: not c,
    0x4: lambda n, z, c, v: n, 0x5: lambda n, z, c, v: not n,
    0x6: lambda n, z, c, v: v, 0x7: lambda n, z, c, v: not v,
    0x8: lambda n, z, c, v: c and not z, 0x9: lambda n, z, c, v: not c or z,
    0xa: lambda n, z, c, v: n == v, 0xb: lambda n, z, c, v: n != v,
    0xc: lambda n, z, c, v: not z and n == v, 0xd: lambda n, z, c, v: z or n != v,
    0xe: lambda n, z, c, v: True, 0xf: lambda n, z, c, v: True,
}
BARRIERS = {0xf57ff06f: "isb", 0xf57ff04f: "dsb"}
ROUTINE_PREFIXES = ("cpu_", "build_", "mmu_", "mpu_", "sync_")


def reg(name):
    return int(gdb.parse_and_eval(f"(unsigned int)${name}")) & 0xffffffff


def word_at(address):
    return struct.unpack("<I", gdb.selected_inferior().read_memory(address, 4).tobytes())[0]


def kind(word, in_loads):
    if word in BARRIERS:
        return BARRIERS[word]
    if (word >> 24) & 0xf == 0xe and (word >> 8) & 0xf == 0xf and (word >> 4) & 1:
        return "mrc" if (word >> 20) & 1 else "mcr"
    if in_loads and (word >> 26) & 3 == 1 and (word >> 20) & 1:
        return "ldr"
    return None


def coordinates(word):
    return f"c{(word >> 16) & 0xf},{(word >> 21) & 7},c{word & 0xf},{(word >> 5) & 7}"


def passes(word):
    cpsr = reg("cpsr")
    return CONDITIONS[word >> 28](cpsr >> 31 & 1, cpsr >> 30 & 1, cpsr >> 29 & 1, cpsr >> 28 & 1)


def routines(elf):
    """(start, end, name) of every cache routine, from the ELF's symbols."""
    return [(value, value + size, name) for value, size, name in elf.functions
            if name.startswith(ROUTINE_PREFIXES)]


class LoadRecorder(gdb.Breakpoint):
    """Records the base address of a load and lets it run on, without a stop
    that the trace loop has to handle."""

    def __init__(self, address, base, name, trace):
        super().__init__(f"*0x{address:x}", internal=True)
        self.base, self.name, self.trace = base, name, trace

    def stop(self):
        self.trace.append({"fn": self.name, "op": "ldr", "address": reg(f"r{self.base}")})
        return False


def main():
    case = json.loads(os.environ["CP15_CASE"])
    symbol = lambda name: int(gdb.parse_and_eval(f"(unsigned int)&{name}"))
    inferior = gdb.selected_inferior()
    inferior.write_memory(symbol("harness_case"), struct.pack(
        "<5I", symbol(case["routine"]), case.get("r0", 0), case.get("r1", 0), case.get("r4", 0),
        1 if case.get("hyp") else 0))
    overrides = {c: v for c, v in case.get("overrides", [])}

    traced = {}
    for start, end, name in routines(ElfImage(gdb.current_progspace().filename)):
        for address in range(start, end, 4):
            word = word_at(address)
            k = kind(word, name == case.get("loads_in"))
            if k:
                traced[address] = (k, word, name)
    trace = []
    for address, (k, word, name) in list(traced.items()):
        if k == "ldr":
            LoadRecorder(address, (word >> 16) & 0xf, name, trace)
            del traced[address]
        else:
            gdb.execute(f"break *0x{address:x}", to_string=True)
    done = symbol("harness_done")
    gdb.execute(f"break *0x{done:x}", to_string=True)

    gdb.execute("continue", to_string=True)
    while True:
        pc = reg("pc")
        if pc == done:
            break
        k, word, name = traced[pc]
        if not passes(word):
            gdb.execute("stepi", to_string=True)
        elif k in ("isb", "dsb"):
            trace.append({"fn": name, "op": k})
            gdb.execute("stepi", to_string=True)
        elif k == "mcr":
            trace.append({"fn": name, "op": "mcr", "cp": coordinates(word),
                          "value": reg(f"r{(word >> 12) & 0xf}")})
            gdb.execute("stepi", to_string=True)
        else:
            rd = (word >> 12) & 0xf
            gdb.execute("stepi", to_string=True)
            target = "cpsr" if rd == 15 else f"r{rd}"
            if coordinates(word) in overrides:
                value = overrides[coordinates(word)]
                if rd == 15:
                    value = (reg("cpsr") & 0x0fffffff) | (value & 0xf0000000)
                gdb.execute(f"set ${target} = {value}", to_string=True)
            value = reg(target)
            trace.append({"fn": name, "op": "mrc", "cp": coordinates(word),
                          "value": value >> 28 if rd == 15 else value})
        if reg("pc") not in traced and reg("pc") != done:
            gdb.execute("continue", to_string=True)

    result = {"trace": trace, "regs": {f"r{i}": reg(f"r{i}") for i in range(13)}}
    result["regs"]["sp"] = reg("sp")
    result["regs"]["cpsr"] = reg("cpsr")
    if "dump" in case:
        address, count = case["dump"]
        result["dump"] = list(struct.unpack(f"<{count}I", inferior.read_memory(address, 4 * count).tobytes()))
    with open(case["out"], "w") as f:
        json.dump(result, f)


main()
