"""The initial RAM disk and measured boot under real firmware. The RAM disk
comes from the firmware's Load File 2 device (EDK2's loader of QEMU's
-initrd; U-Boot's boot manager with a Boot#### option that names it) or
from "initrd=" files on the boot volume; the kernel must find its record
naming exactly the file's bytes. With an emulated TPM (swtpm) the raw load
options and a Load File 2 RAM disk are extended into PCR 9 as tagged
events: the probe lists the event log's copy and the final-events table,
the digests must be those of the bytes measured, and PCR 9 read back from
the TPM after the boot must equal the replay of the PCR 9 events."""
import hashlib
import zlib

from efi_rng_scenarios import NO_SEED
from efi_scenarios import (BOOTING, EXITING, FIRMWARE_TREE, SHELL_TIMEOUT, check_firmware_path, efi_kernel_entry,
                           entering, number)
from scenarios import EFI_TIMEOUT, STUB, EfiApp, Scenario, add
from swtpm import Swtpm
from workfiles import file_of

PCR = 9
EV_EVENT_TAG = 6
INITRD_TAG = "ec223b8f0d000000" + b"Vetra initrd\0".hex()
LOAD_OPTIONS_TAG = "ed223b8f1a000000" + b"LOADED_IMAGE::LoadOptions\0".hex()
INITRD_WINDOW = 0x20000000
INITRD_WINDOW_ALIGNMENT = 0x400000

FROM_DEVICE = STUB + "Loaded initrd from VETRA_EFI_INITRD_MEDIA_GUID device path"
MEASURED = STUB + "Measured initrd data into PCR 9"
FROM_FILES = STUB + "Loaded initrd from command line option"


def pattern(seed, size):
    """Bytes that differ from file to file and run to run of nothing."""
    out, counter = bytearray(), 0
    while len(out) < size:
        out += hashlib.sha256(b"%s %d" % (seed.encode(), counter)).digest()
        counter += 1
    return bytes(out[:size])


# Lengths that do not fill their last page.
INITRD = pattern("initrd", 300001)
FIRST = pattern("first", 5000)
SECOND = pattern("second", 70003)


def utf16_options(text, terminated=True):
    """The load options a firmware hands over for this text."""
    return text.encode("utf-16-le") + (b"\0\0" if terminated else b"")


def initrd_problems(report, data):
    """The record names exactly the file's bytes, in pages below the limit
    the stub sets: 512 MiB above the 4 MiB boundary at or below the kernel."""
    problems = []
    if "initrd_base" not in report:
        return ["no initrd record"]
    base, size = number(report, "initrd_base"), number(report, "initrd_size")
    if size != len(data) or number(report, "initrd_crc") != zlib.crc32(data):
        problems.append("the initrd record names %#x bytes with CRC %s, not the file's %#x bytes with CRC %#x"
                        % (size, report["initrd_crc"], len(data), zlib.crc32(data)))
    hard_limit = (number(report, "load") & ~(INITRD_WINDOW_ALIGNMENT - 1)) + INITRD_WINDOW
    if base % 4096 or base + size - 1 > hard_limit:
        problems.append("the initrd at %#x (%#x bytes) is not in pages below %#x" % (base, size, hard_limit))
    return problems


def events(report, prefix, count_key, first_offset=0):
    """The events the probe listed under prefix, from the one at first_offset
    on: (pcr, type, sha256, data)."""
    out = []
    for i in range(number(report, count_key) if count_key in report else 0):
        key = "%s_%d_" % (prefix, i)
        if number(report, key + "offset") < first_offset:
            continue
        out.append((number(report, key + "pcr"), number(report, key + "type"), report[key + "sha256"],
                    report.get(key + "data")))
    return out


def measured_events(report):
    """Every event the kernel learns of: the log's copy, then the records of
    the final-events table that the copy does not already hold."""
    return (events(report, "tpm_log_event", "tpm_log_events") +
            events(report, "tpm_final_event", "tpm_final_events", number(report, "tpm_final_events_size")))


def measurement_problems(report, measured):
    """`measured`: (tag data, bytes) of each tagged event PCR 9 must show, in
    order. The PCR read back after the boot must be the replay of every PCR 9
    event."""
    if report.get("tpm_log_format") != "2":
        return ["no crypto-agile event log record (format %s)" % report.get("tpm_log_format")]
    problems = []
    pcr_events = [e for e in measured_events(report) if e[0] == PCR]
    tagged = [(data, digest) for _, kind, digest, data in pcr_events if kind == EV_EVENT_TAG]
    wanted = [(tag, hashlib.sha256(data).hexdigest()) for tag, data in measured]
    if tagged != wanted:
        problems.append("the tagged events of PCR 9 are %s, expected %s" % (tagged, wanted))
    replay = bytes(32)
    for _, _, digest, _ in pcr_events:
        replay = hashlib.sha256(replay + bytes.fromhex(digest)).digest()
    if report.get("tpm_pcr9_sha256") != replay.hex():
        problems.append("PCR 9 reads %s, the replay of its %d events gives %s"
                        % (report.get("tpm_pcr9_sha256"), len(pcr_events), replay.hex()))
    return problems


def no_tpm_problems(report):
    return ["an event-log record without a TPM"] if "tpm_log_format" in report else []


def check(initrd=None, measured=None, tpm=True):
    """The firmware path's rules, the RAM disk's record (or none), and the
    measurements (or no event-log record without a TPM)."""
    def problems(report):
        found = check_firmware_path()(report)
        if initrd is None:
            found += ["an initrd record without a RAM disk"] if "initrd_base" in report else []
        else:
            found += initrd_problems(report, initrd)
        found += measurement_problems(report, measured or []) if tpm else no_tpm_problems(report)
        return found
    return problems


def stub_lines(*middle, mode="SVC"):
    return (BOOTING, entering(mode)) + middle + (FIRMWARE_TREE, EXITING)


# With the TPM attached U-Boot offers an RNG protocol that gives no bytes
# here: in U-Boot's boots below the stub gets no seed and says so (NO_SEED).
TPM = (Swtpm(),)
VOLUME_INITRD = (("initrd.img", file_of("initrd.img", INITRD)),)
TWO_FILES = (("boot/first.img", file_of("first.img", FIRST)), ("boot/second.img", file_of("second.img", SECOND)))
MISSING = "ERROR: Failed to open file: missing.img"

# EDK2's loader of QEMU's -initrd: Load File 2 on the vendor media path, and
# " initrd=initrd" in the load options, which the device wins over.
options = "console=ttyAMA0 measured=yes"
lf2_options = utf16_options(options + " initrd=initrd")
add(Scenario("efi_edk2_initrd_load_file2_measured", "cortex-a15",
             EfiApp("edk2", "fw_cfg", options, initrd=file_of("initrd.bin", INITRD)),
             expect={**efi_kernel_entry(), "bootargs": options + " initrd=initrd"},
             check=check(INITRD, [(LOAD_OPTIONS_TAG, lf2_options), (INITRD_TAG, INITRD)]),
             stub_messages=stub_lines(FROM_DEVICE, MEASURED), helpers=TPM, timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_initrd_load_file2_without_tpm", "cortex-a15",
             EfiApp("edk2", "fw_cfg", options, initrd=file_of("initrd.bin", INITRD)),
             expect=efi_kernel_entry(), check=check(INITRD, tpm=False), stub_messages=stub_lines(FROM_DEVICE),
             timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_noinitrd_leaves_load_file2_alone", "cortex-a15",
             EfiApp("edk2", "fw_cfg", "noinitrd", initrd=file_of("initrd.bin", INITRD)),
             expect=efi_kernel_entry(),
             check=check(measured=[(LOAD_OPTIONS_TAG, utf16_options("noinitrd initrd=initrd"))]),
             stub_messages=stub_lines(), helpers=TPM, timeout=EFI_TIMEOUT))

# "initrd=" files on the boot volume through the shell's startup.nsh, whose
# whole line is the load options: read, published, never measured.
line = "fs0:\\vetra.efi initrd=initrd.img"
add(Scenario("efi_edk2_initrd_option_on_the_boot_volume", "cortex-a15",
             EfiApp("edk2", "shell", "initrd=initrd.img", files=VOLUME_INITRD),
             expect={**efi_kernel_entry(), "bootargs": line},
             check=check(INITRD, [(LOAD_OPTIONS_TAG, utf16_options(line))]),
             stub_messages=stub_lines(FROM_FILES), helpers=TPM, timeout=SHELL_TIMEOUT))
add(Scenario("efi_edk2_initrd_options_two_files_back_to_back", "cortex-a15",
             EfiApp("edk2", "shell", "initrd=boot/first.img initrd=boot\\second.img", files=TWO_FILES),
             expect=efi_kernel_entry(), check=check(FIRST + SECOND, tpm=False), stub_messages=stub_lines(FROM_FILES),
             timeout=SHELL_TIMEOUT))
add(Scenario("efi_edk2_initrd_option_missing_file", "cortex-a15",
             EfiApp("edk2", "shell", "initrd=missing.img", files=VOLUME_INITRD),
             expect=efi_kernel_entry(), check=check(tpm=False),
             stub_messages=stub_lines(STUB + MISSING, STUB + "ERROR: Failed to load initrd: 0x8000000e"),
             timeout=SHELL_TIMEOUT))

# U-Boot's bootefi: no Device Path From Text, so a file's name always means
# the image's own volume.
add(Scenario("efi_uboot_initrd_option_on_the_own_volume", "cortex-a15",
             EfiApp("uboot", options="initrd=initrd.img", files=VOLUME_INITRD),
             expect={**efi_kernel_entry(), "bootargs": "initrd=initrd.img"},
             check=check(INITRD, [(LOAD_OPTIONS_TAG, utf16_options("initrd=initrd.img"))]),
             stub_messages=stub_lines(FROM_FILES, NO_SEED), helpers=TPM, timeout=EFI_TIMEOUT))
add(Scenario("efi_uboot_initrd_options_two_files_back_to_back", "cortex-a15",
             EfiApp("uboot", options="initrd=boot/first.img initrd=/boot/second.img", files=TWO_FILES),
             expect=efi_kernel_entry(), check=check(FIRST + SECOND, tpm=False), stub_messages=stub_lines(FROM_FILES),
             timeout=EFI_TIMEOUT))
# U-Boot's boot manager with a Boot0001 option whose second path instance
# names the RAM disk behind the initrd's vendor media node: Load File 2.
options = "console=ttyAMA0 boot=manager"
add(Scenario("efi_uboot_bootmgr_initrd_through_load_file2", "cortex-a15",
             EfiApp("uboot", "bootmgr", options, initrd=file_of("initrd.bin", INITRD)),
             expect={**efi_kernel_entry(), "bootargs": options},
             check=check(INITRD, [(LOAD_OPTIONS_TAG, utf16_options(options, terminated=False)), (INITRD_TAG, INITRD)]),
             stub_messages=stub_lines(FROM_DEVICE, MEASURED, NO_SEED), helpers=TPM, timeout=EFI_TIMEOUT))
