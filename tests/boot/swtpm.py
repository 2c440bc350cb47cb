"""An emulated TPM 2.0 beside QEMU: swtpm with its state and control socket
in the run's work directory, started per run and ended by its PID. After
the boot the TPM is read back through swtpm's control channel: a data
channel is handed over as QEMU does (a socket end passed with
CMD_SET_DATAFD), and TPM2_PCR_Read asks for the PCRs of the SHA-256 bank."""
import os
import socket
import struct
import subprocess
import time
from dataclasses import dataclass

# swtpm's control commands (big-endian words).
CMD_SET_DATAFD = 0x10
# TPM 2.0 command and structure constants.
TPM_ST_NO_SESSIONS = 0x8001
TPM_CC_PCR_READ = 0x0000017E
TPM_ALG_SHA256 = 0x000B
TPM_RC_SUCCESS = 0
PCR_SELECT_BYTES = 3
START_TIMEOUT = 5.0


def pcr_read_command(pcr):
    """TPM2_PCR_Read of one PCR of the SHA-256 bank."""
    select = bytearray(PCR_SELECT_BYTES)
    select[pcr // 8] |= 1 << (pcr % 8)
    body = struct.pack(">IIHB", TPM_CC_PCR_READ, 1, TPM_ALG_SHA256, PCR_SELECT_BYTES) + bytes(select)
    return struct.pack(">HI", TPM_ST_NO_SESSIONS, 6 + len(body)) + body


def pcr_read_digest(response):
    """The one digest of a TPM2_PCR_Read response: header, update counter,
    the selection read, then a list of sized digests."""
    _, size, code = struct.unpack(">HII", response[:10])
    if code != TPM_RC_SUCCESS or size != len(response):
        raise ValueError("TPM2_PCR_Read answered %#x (%d of %d bytes)" % (code, len(response), size))
    at = 14
    (selections,) = struct.unpack(">I", response[at:at + 4])
    at += 4
    for _ in range(selections):
        at += 3 + response[at + 2]
    (digests,) = struct.unpack(">I", response[at:at + 4])
    (digest_size,) = struct.unpack(">H", response[at + 4:at + 6])
    if digests != 1:
        raise ValueError("TPM2_PCR_Read gave %d digests" % digests)
    return response[at + 6:at + 6 + digest_size]


def receive_all(sock, length):
    data = b""
    while len(data) < length:
        chunk = sock.recv(length - len(data))
        if not chunk:
            raise ValueError("the TPM closed its data channel")
        data += chunk
    return data


class Running:
    def __init__(self, workdir, pcrs):
        self.pcrs = pcrs
        self.control = os.path.join(workdir, "swtpm.ctrl")
        state = os.path.join(workdir, "swtpm-state")
        os.mkdir(state)
        self.log = open(os.path.join(workdir, "swtpm.log"), "wb")
        self.process = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state,
             "--ctrl", "type=unixio,path=" + self.control],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(self.control):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("swtpm did not open its control socket")
            time.sleep(0.01)
        self.qemu_arguments = ["-chardev", "socket,id=chrtpm,path=" + self.control,
                               "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                               "-device", "tpm-tis-device,tpmdev=tpm0"]

    def read_pcr(self, pcr):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as control:
            control.settimeout(START_TIMEOUT)
            control.connect(self.control)
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            with ours, theirs:
                ours.settimeout(START_TIMEOUT)
                socket.send_fds(control, [struct.pack(">I", CMD_SET_DATAFD)], [theirs.fileno()])
                (result,) = struct.unpack(">I", receive_all(control, 4))
                if result != 0:
                    raise ValueError("swtpm refused the data channel: %#x" % result)
                ours.sendall(pcr_read_command(pcr))
                header = receive_all(ours, 6)
                (size,) = struct.unpack(">I", header[2:6])
                return pcr_read_digest(header + receive_all(ours, size - 6))

    def facts(self):
        """tpm_pcr<n>_sha256 for each PCR asked for, read after the boot."""
        facts = {}
        for pcr in self.pcrs:
            try:
                facts["tpm_pcr%d_sha256" % pcr] = self.read_pcr(pcr).hex()
            except (OSError, ValueError) as error:
                facts["tpm_pcr%d_sha256" % pcr] = "unreadable: %s" % error
        return facts

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, 15)
            try:
                self.process.wait(timeout=START_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, 9)
                self.process.wait()
        self.log.close()


@dataclass(frozen=True)
class Swtpm:
    """A scenario helper: a TPM 2.0 on QEMU's TIS device, with the given
    PCRs of the SHA-256 bank read back after the boot."""
    pcrs: tuple = (9,)

    def start(self, workdir):
        return Running(workdir, self.pcrs)
