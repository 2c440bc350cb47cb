#!/usr/bin/env python3
"""Worst-case stack depth of the compiled routines that run on the
decompressor's own stack, from the compiler's -fstack-usage records and a
call graph read from the objects' disassembly and relocations. Every
function that has its address taken counts as callable from any function
(indirect calls). Fails above the limit, on recursion, and on frames the
compiler could not bound.

Usage: stack_depth.py READELF OBJDUMP LIMIT ROOT[,ROOT...] OBJECT...
"""
import os
import re
import subprocess
import sys

CALLS = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24", "R_ARM_PLT32"}
SYMBOL = re.compile(r"^\s*(\d+): ([0-9a-f]+)\s+(\d+) (\w+)\s+(\w+)\s+\w+\s+(\w+) (.*)$")
RELOC_SECTION = re.compile(r"^Relocation section '\.rela?(\S*)'")
FUNCTION_LABEL = re.compile(r"^[0-9a-f]+ <(\S+)>:$")
BRANCH = re.compile(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(bl?)(?:eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?\s+[0-9a-f]+ <([^>]+)>")
RELOCATION = re.compile(r"^\s*([0-9a-f]+): (R_ARM_\w+)\s+(\S+)")


def disassemble(objdump, obj):
    return subprocess.run([objdump, "-dr", obj], check=True, capture_output=True, text=True).stdout.splitlines()


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


def base_name(signature):
    # "int ns::f(int)" / "(anonymous namespace)::f(int)" / "f" -> "f"
    head = signature.split("(")[0] if not signature.startswith("(") else signature
    head = re.sub(r"\(anonymous namespace\)|\{anonymous\}", "", head).split("(")[0]
    name = head.split()[-1].split("::")[-1] if head.split() else head
    # Clones (".constprop.0", ".isra.0", ".part.0") count as their origin.
    return name.split(".")[0]


def su_frames(obj):
    su = re.sub(r"\.(obj|o)$", ".su", obj)
    frames = {}
    if not os.path.exists(su):
        return None
    for line in open(su):
        location, size, kind = line.rstrip("\n").split("\t")
        name = base_name(location.split(":", 3)[3])
        if "dynamic" in kind and "bounded" not in kind:
            sys.exit(f"stack_depth.py: unbounded frame in {location}")
        frames[name] = max(frames.get(name, 0), int(size))
    return frames


def main():
    tool, objdump, limit, roots = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), sys.argv[4].split(",")
    objects = sys.argv[5:]
    frame, calls, taken, globals_ = {}, {}, set(), {}
    per_object = []
    for obj in objects:
        raw = [SYMBOL.match(l) for l in readelf(tool, "-s", obj).splitlines()]
        pretty = [SYMBOL.match(l) for l in readelf(tool, "-s", "-C", obj).splitlines()]
        funcs, section_func = {}, {}
        for m, p in zip(raw, pretty):
            if not m:
                continue
            index, kind, bind, ndx, name = m.group(1), m.group(4), m.group(5), m.group(6), m.group(7)
            if kind == "FUNC" and ndx.isdigit():
                # -fpic calls a function's own local alias for recursion.
                if name.endswith(".localalias"):
                    name, bind = name[:-len(".localalias")], "GLOBAL"
                key = name if bind == "GLOBAL" else f"{obj}:{name}"
                funcs[name] = key
                section_func.setdefault(int(ndx), []).append(key)
                if bind == "GLOBAL":
                    globals_[name] = key
                frame[key] = (obj, base_name(p.group(7)))
        per_object.append((obj, funcs, section_func))
    # Frame sizes; assembly objects have no record and use no stack.
    for key, (obj, name) in list(frame.items()):
        frames = su_frames(obj)
        if frames is None:
            frame[key] = 0
        elif name in frames:
            frame[key] = frames[name]
        else:
            sys.exit(f"stack_depth.py: no stack-usage record for {name} in {obj}")
    for obj, funcs, section_func in per_object:
        sections = {}
        for line in readelf(tool, "-S", obj).splitlines():
            m = re.match(r"^\s*\[\s*(\d+)\] (\S+)", line)
            if m:
                sections[m.group(2)] = int(m.group(1))
        def function_of(target):
            if target in funcs:
                return funcs[target]
            if target in sections and len(section_func.get(sections[target], [])) == 1:
                return section_func[sections[target]][0]
            return target

        # Direct calls and tail branches, from the disassembly: a call inside
        # one section (recursion) carries no relocation.
        caller, pending = None, None  # pending: (caller, offset, target)

        def flush():
            if pending and pending[0] and "+" not in pending[2]:
                calls.setdefault(pending[0], set()).add(function_of(pending[2]))

        for line in disassemble(objdump, obj):
            m = RELOCATION.match(line)
            if m and pending and int(m.group(1), 16) == pending[1]:
                if m.group(2) in CALLS:
                    pending = (pending[0], pending[1], m.group(3).split("+")[0])
                continue
            flush()
            pending = None
            m = FUNCTION_LABEL.match(line)
            if m:
                caller = funcs.get(m.group(1))
                continue
            m = BRANCH.match(line)
            # A plain branch back to the function's own entry is a loop.
            if m and not (m.group(2) == "b" and funcs.get(m.group(3)) == caller):
                pending = (caller, int(m.group(1), 16), m.group(3))
        flush()
        # Any other reference to a function takes its address.
        section = None
        for line in readelf(tool, "-r", obj).splitlines():
            m = RELOC_SECTION.match(line)
            if m:
                section = m.group(1)
                continue
            fields = line.split()
            if section is None or len(fields) < 5 or not fields[2].startswith("R_ARM_"):
                continue
            if fields[2] in CALLS or section.startswith((".debug", ".ARM")):
                continue
            callee = function_of(fields[4])
            if callee in frame or callee in globals_:
                taken.add(callee)

    def resolve(name):
        return name if name in frame else globals_.get(name)

    memo, active = {}, set()

    def depth(key, with_indirect):
        if (key, with_indirect) in memo:
            return memo[key, with_indirect]
        if key in active:
            sys.exit(f"stack_depth.py: recursion through {key}")
        active.add(key)
        best, path = 0, []
        for callee in calls.get(key, ()):
            target = resolve(callee)
            if target is None:
                sys.exit(f"stack_depth.py: {key} calls {callee}, which no object defines")
            d, p = depth(target, with_indirect)
            if d > best:
                best, path = d, p
        if with_indirect and indirect[0] > best:
            best, path = indirect
        active.discard(key)
        memo[key, with_indirect] = (frame[key] + best, [key] + path)
        return memo[key, with_indirect]

    indirect = max((depth(resolve(t), False) for t in taken if resolve(t)), default=(0, []))
    worst = max(depth(globals_[r], True) for r in roots)
    chain = " -> ".join(k.split(":")[-1] for k in worst[1])
    print(f"worst-case stack depth {worst[0]} bytes (limit {limit}): {chain}")
    return 1 if worst[0] > limit else 0


if __name__ == "__main__":
    sys.exit(main())
