"""One bounded qemu-system-arm run with the semihosting console in its own
file and the serial console (a firmware's) in another. The run ends when QEMU
exits (the probe's semihosting exit), when the console shows the image's halt
text, when a serial line matches the pattern given, or at the timeout."""
import os
import re
import subprocess
import time
from dataclasses import dataclass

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


def machine_arguments(machine, cpu, memory, workdir=None):
    """With `workdir`, the serial console goes to its file there."""
    serial = "file:" + os.path.join(workdir, SERIAL) if workdir else "null"
    args = ["-M", machine, "-cpu", cpu, "-m", memory, "-display", "none", "-monitor", "none",
            "-serial", serial, "-nic", "none"]
    if machine.startswith(("integratorcp", "versatile")):
        args += ["-audiodev", "none,id=snd0"]
    if machine.startswith("versatile"):
        args += ["-global", "pl041.audiodev=snd0"]
    return args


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


def run(arguments, workdir, timeout, userspace_semihosting=False, serial_line=None):
    console_path = os.path.join(workdir, "console.txt")
    serial_path = os.path.join(workdir, SERIAL)
    semihosting = "enable=on,target=native,chardev=sh0" + (",userspace=on" if userspace_semihosting else "")
    command = (["timeout", "-k", "1", str(timeout + 1), "qemu-system-arm"] + arguments +
               ["-chardev", "file,id=sh0,path=" + console_path, "-semihosting-config", semihosting])
    with open(os.path.join(workdir, "qemu.log"), "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + timeout
        halted = timed_out = matched = False
        while process.poll() is None:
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
    serial = read_console(serial_path)
    exit_status = None if (halted or timed_out or matched) else process.returncode
    return Outcome(read_console(console_path), exit_status, timed_out, halted, serial,
                   matched or shows_line(serial, serial_line))


def read_console(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def qemu_log(workdir):
    return read_console(os.path.join(workdir, "qemu.log"))
