"""One bounded qemu-system-arm run with the semihosting console in its own
file and the serial console (a firmware's) in another. The run ends when QEMU
exits (the probe's semihosting exit), when the console shows the image's halt
text, when a serial line matches the pattern given, or at the timeout.

Input on the serial line: a run made with serial input (machine_arguments'
`serial_input`) has the serial line on QEMU's standard input and output;
`run` sends the output to the serial file as ever and types each text of its
`serial_input` on the input once a whole serial line matches the text's
pattern, so that a test can answer a prompt of the firmware or the image as
a user at the terminal would. `run` also notes when the lines it is asked to
watch first appear."""
import os
import re
import subprocess
import time
from dataclasses import dataclass, field

HALT_TAIL = "\n\n -- System halted"
SERIAL = "serial.txt"


@dataclass
class Outcome:
    console: str
    exit_status: int  # None when the run was stopped (halt, serial line or timeout)
    timed_out: bool
    halted: bool
    serial: str = ""
    serial_matched: bool = False
    # Seconds from the start: when each watched pattern's first line
    # appeared (absent when none did), and when the run ended.
    seen: dict = field(default_factory=dict)
    ended: float = 0.0


def machine_arguments(machine, cpu, memory, workdir=None, serial_input=False):
    """With `workdir`, the serial console goes to its file there; with
    `serial_input`, the serial line is QEMU's standard input and output,
    which `run` connects."""
    if serial_input:
        serial = ["-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0"]
    else:
        serial = ["-serial", "file:" + os.path.join(workdir, SERIAL) if workdir else "null"]
    args = ["-M", machine, "-cpu", cpu, "-m", memory, "-display", "none", "-monitor", "none"] + serial + [
        "-nic", "none"]
    if machine.startswith(("integratorcp", "versatile")):
        args += ["-audiodev", "none,id=snd0"]
    if machine.startswith("versatile"):
        args += ["-global", "pl041.audiodev=snd0"]
    return args


def loader(path, at, starts=False):
    """QEMU's generic loader puts the file at `at`; with `starts` the core
    also starts there."""
    return ["-device", "loader,file=%s,addr=%#x%s" % (path, at, ",cpu-num=0" if starts else "")]


def serial_lines(text):
    return [line.rstrip("\r") for line in text.split("\n")]


# Cursor, colour and mode sequences of a serial terminal.
TERMINAL_ESCAPE = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]")


def plain_lines(text):
    """The serial lines without terminal escape sequences."""
    return [TERMINAL_ESCAPE.sub("", line) for line in serial_lines(text)]


def shows_line(text, pattern):
    """Whether a whole line of the serial text matches the pattern."""
    return pattern is not None and any(re.fullmatch(pattern, line) for line in serial_lines(text))


def shows_plain_line(text, pattern):
    """Whether a whole line, terminal escape sequences aside, matches."""
    return any(re.fullmatch(pattern, line) for line in plain_lines(text))


class SerialWatch:
    """The serial lines a run waits for: the inputs still to send, in order
    (pattern, text), and when each watched pattern first matched a line;
    lines are compared without terminal escape sequences."""

    def __init__(self, path, serial_input, watch, start, line_input):
        self.path = path
        self.pending = list(serial_input)
        self.watch = list(watch)
        self.start = start
        self.seen = {}
        self.line_input = line_input

    def poll(self):
        if not self.pending and len(self.seen) == len(self.watch):
            return
        text = read_console(self.path)
        now = time.monotonic() - self.start
        for pattern in self.watch:
            if pattern not in self.seen and shows_plain_line(text, pattern):
                self.seen[pattern] = now
        while self.pending and shows_plain_line(text, self.pending[0][0]):
            self.line_input.write(self.pending.pop(0)[1].encode())
            self.line_input.flush()


def run(arguments, workdir, timeout, userspace_semihosting=False, serial_line=None, serial_input=(), watch=()):
    """`serial_input`: (pattern, text) pairs, for a run whose arguments were
    made with serial input; `watch`: patterns whose first line's time
    Outcome.seen gives."""
    console_path = os.path.join(workdir, "console.txt")
    serial_path = os.path.join(workdir, SERIAL)
    semihosting = "enable=on,target=native,chardev=sh0" + (",userspace=on" if userspace_semihosting else "")
    command = (["timeout", "-k", "1", str(timeout + 1), "qemu-system-arm"] + arguments +
               ["-chardev", "file,id=sh0,path=" + console_path, "-semihosting-config", semihosting])
    start = time.monotonic()
    with open(os.path.join(workdir, "qemu.log"), "wb") as log:
        if serial_input:
            with open(serial_path, "wb") as serial_file:
                process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=serial_file, stderr=log)
        else:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        lines = SerialWatch(serial_path, serial_input, watch, start, process.stdin)
        deadline = start + timeout
        halted = timed_out = matched = False
        while process.poll() is None:
            lines.poll()
            if HALT_TAIL in read_console(console_path):
                halted = True
            elif serial_line is not None and shows_line(read_console(serial_path), serial_line):
                matched = True
            elif time.monotonic() > deadline:
                timed_out = True
            else:
                time.sleep(0.02)
                continue
            process.terminate()
            process.wait()
            break
        ended = time.monotonic() - start
        if process.stdin:
            process.stdin.close()
    lines.poll()
    serial = read_console(serial_path)
    exit_status = None if (halted or timed_out or matched) else process.returncode
    return Outcome(read_console(console_path), exit_status, timed_out, halted, serial,
                   matched or shows_line(serial, serial_line), lines.seen, ended)


def read_console(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def qemu_log(workdir):
    return read_console(os.path.join(workdir, "qemu.log"))
