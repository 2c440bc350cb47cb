"""The exceptions a run takes, from QEMU's interrupt log (-d int), counted
from the first time the code at a given point runs, which the translation
log (-d in_asm) shows: QEMU translates a block of code just before it first
runs it. Both go to one log file in the run's work directory, read after
the run."""
import os
import re
from collections import Counter
from dataclasses import dataclass
from typing import Optional

LOG = "debug.log"
TAKEN = re.compile(r"^Taking exception \d+ \[([^\]]+)\]")
BLOCK_START = "IN:"
CODE_LINE = re.compile(r"^0x([0-9a-f]+):\s+([0-9a-f]{8})\b")
# Kinds every boot may take: semihosting calls (the console, the probe's
# report and exit) and the hypervisor calls of the HYP stub's protocol.
ALWAYS = ("Semihosting call", "Hypervisor Call")
SVC = "SVC"
# Words of the point's code that identify it where a firmware chose the place.
SIGNATURE_WORDS = 4
PAGE = 0x1000


@dataclass(frozen=True)
class Point:
    """Where exceptions start to count: the code at `address`, or, when the
    firmware placed the image, the block that begins on a 4 KiB page at
    `page_offset` with the instruction words `words`."""
    address: Optional[int] = None
    page_offset: int = 0
    words: tuple = ()

    def shown(self):
        return "%#x" % self.address if self.address is not None else "offset %#x of its page" % self.page_offset


def arguments(point, workdir, traced=None):
    """QEMU's logging for the check, and for a register trace at the first
    instruction of `traced` (an address) when one is wanted. With a known
    address only the blocks starting there are translated into the log."""
    items = ["int", "in_asm"]
    ranges = []
    if point.address is not None:
        ranges.append("%#x+4" % point.address)
    if traced is not None:
        if point.address is None:
            raise ValueError("a register trace needs the image at a known address")
        items += ["cpu", "nochain"]
        ranges.append("%#x+4" % traced)
    args = ["-d", ",".join(items), "-D", os.path.join(workdir, LOG)]
    return args + (["-dfilter", ",".join(ranges)] if ranges else [])


def read_log(workdir):
    try:
        with open(os.path.join(workdir, LOG), "rb") as f:
            return f.read().decode("latin-1").split("\n")
    except FileNotFoundError:
        return []


def blocks(lines):
    """(line index, [(address, word)]) of every translated block."""
    found = []
    code = None
    for i, line in enumerate(lines):
        match = CODE_LINE.match(line) if code is not None else None
        if match:
            code.append((int(match.group(1), 16), int(match.group(2), 16)))
            continue
        code = None
        if line.strip() == BLOCK_START:
            code = []
            found.append((i, code))
    return found


def reached(point, code):
    if not code:
        return False
    start = code[0][0]
    if point.address is not None:
        return start == point.address
    words = tuple(word for _, word in code[:len(point.words)])
    return start % PAGE == point.page_offset and words == point.words[:len(words)]


def taken_from(point, lines):
    """The kinds of the exceptions taken once the point's code first ran,
    with their log records; None when it never ran."""
    start = next((i for i, code in blocks(lines) if reached(point, code)), None)
    if start is None:
        return None
    taken = []
    for i in range(start, len(lines)):
        match = TAKEN.match(lines[i])
        if match:
            record = [lines[i]] + [line for line in lines[i + 1:i + 4] if line.startswith("...")]
            taken.append((match.group(1), record))
    return taken


def unexpected(taken, user_entry):
    """What of `taken` the scenario does not expect: any kind but those of
    ALWAYS, except the one SVC of an entry in user mode."""
    allowed = Counter({SVC: 1} if user_entry else {})
    wrong = []
    for kind, record in taken:
        if kind in ALWAYS:
            continue
        if allowed[kind] > 0:
            allowed[kind] -= 1
            continue
        wrong.append(record)
    return wrong


def check(point, workdir, user_entry=False, must_run=True):
    """A description of the unexpected exceptions, or None. When the run
    must have reached the point, not reaching it is a fault too: a check
    from a point that never ran would check nothing."""
    taken = taken_from(point, read_log(workdir))
    if taken is None and must_run:
        return "the code at %s never ran, so no exception was checked" % point.shown()
    wrong = unexpected(taken or [], user_entry)
    if not wrong:
        return None
    kinds = Counter(record[0] for record in wrong)
    return ("%d exception(s) the scenario does not expect, from the code at %s on:\n" % (len(wrong), point.shown()) +
            "\n".join("  %s (x%d)" % (line, n) for line, n in kinds.items()) + "\n  first: " +
            " / ".join(wrong[0]))
