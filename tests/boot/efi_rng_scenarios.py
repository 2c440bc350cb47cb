"""The RNG seed the kernel finds under real firmware: 32 bytes from the
firmware's RNG (QEMU's virtio-rng device), none without one, and with
U-Boot the "RandomSeed" variable merged behind them and deleted, which the
variable store U-Boot keeps on the boot disk shows after the run."""
import os

import firmware
from efi_scenarios import check_firmware_path, efi_kernel_entry
from scenarios import EFI_TIMEOUT, STUB, EfiApp, Scenario, add
from workfiles import file_of

RNG_DEVICE = ("-device", "virtio-rng-device")
SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
SEED_FILE = "seed.bin"
SEED_BYTES = 64
# UTF-16 as U-Boot's variable store holds names.
SEED_NAME = "RandomSeed".encode("utf-16-le")
NO_SEED = STUB + "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable"
STUB_WARNINGS = (STUB + "WARNING: Failed to allocate memory for RNG seed.", NO_SEED)


def no_seed_record(report):
    problems = check_firmware_path()(report)
    if "random_seed_size" in report:
        problems.append("a seed record without a seed source")
    return problems


def variable_deleted(workdir):
    store = firmware.volume_file(os.path.join(workdir, firmware.UBOOT_DISK), "ubootefi.var")
    if store is None:
        return ["U-Boot left no variable store on the disk"]
    return ["the variable store still holds RandomSeed"] if SEED_NAME in store else []


add(Scenario("efi_edk2_rng_seed_from_the_rng", "cortex-a15", EfiApp("edk2", devices=RNG_DEVICE),
             expect={**efi_kernel_entry(), "random_seed_size": 32}, check=check_firmware_path(),
             absent_messages=STUB_WARNINGS, timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_no_rng_no_seed", "cortex-a15", EfiApp("edk2"), expect=efi_kernel_entry(),
             check=no_seed_record, absent_messages=STUB_WARNINGS, timeout=EFI_TIMEOUT))
# U-Boot sets the variable (non-volatile, so that its store on the disk
# shows whether it is gone) from a file of the boot volume.
set_variable = ("load virtio 0:1 0x41000000 " + SEED_FILE,
                "setenv -e -nv -bs -rt -guid %s -i 0x41000000:%#x RandomSeed" % (SEED_GUID, SEED_BYTES))
add(Scenario("efi_uboot_rng_seed_with_the_variable", "cortex-a15",
             EfiApp("uboot", files=((SEED_FILE, file_of(SEED_FILE, bytes(range(SEED_BYTES)))),), devices=RNG_DEVICE, commands=set_variable),
             expect={**efi_kernel_entry(), "random_seed_size": 32 + SEED_BYTES}, check=check_firmware_path(),
             after=variable_deleted, absent_messages=STUB_WARNINGS, timeout=EFI_TIMEOUT))
