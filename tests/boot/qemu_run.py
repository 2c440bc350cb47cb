"""One bounded qemu-system-arm run with the semihosting console in its own
file. The run ends when QEMU exits (the probe's semihosting exit), when the
console shows the image's halt text, or at the timeout."""
import os
import subprocess
import time
from dataclasses import dataclass

HALT_TAIL = "\n\n -- System halted"


@dataclass
class Outcome:
    console: str
    exit_status: int  # None when the run was stopped (halt or timeout)
    timed_out: bool
    halted: bool


def machine_arguments(machine, cpu, memory):
    args = ["-M", machine, "-cpu", cpu, "-m", memory, "-display", "none", "-monitor", "none",
            "-serial", "null", "-nic", "none"]
    if machine.startswith(("integratorcp", "versatile")):
        args += ["-audiodev", "none,id=snd0"]
    if machine.startswith("versatile"):
        args += ["-global", "pl041.audiodev=snd0"]
    return args


def run(arguments, workdir, timeout, userspace_semihosting=False):
    console_path = os.path.join(workdir, "console.txt")
    semihosting = "enable=on,target=native,chardev=sh0" + (",userspace=on" if userspace_semihosting else "")
    command = (["timeout", "-k", "1", str(timeout + 1), "qemu-system-arm"] + arguments +
               ["-chardev", "file,id=sh0,path=" + console_path, "-semihosting-config", semihosting])
    with open(os.path.join(workdir, "qemu.log"), "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + timeout
        halted = timed_out = False
        while process.poll() is None:
            if HALT_TAIL in read_console(console_path):
                halted = True
            elif time.monotonic() > deadline:
                timed_out = True
            else:
                time.sleep(0.02)
                continue
            process.terminate()
            process.wait()
            break
    exit_status = None if (halted or timed_out) else process.returncode
    return Outcome(read_console(console_path), exit_status, timed_out, halted)


def read_console(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def qemu_log(workdir):
    return read_console(os.path.join(workdir, "qemu.log"))
