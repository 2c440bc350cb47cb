"""The QEMU arguments of boots under real firmware: U-Boot started with
-bios, and EDK2 (AAVMF32) from its flash banks with a FAT boot disk. Every
file a run writes lies in its own work directory."""
import os
import shutil
import struct
import subprocess
import zlib

UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_KERNEL_ADDR_R = 0x40400000  # the default environment's kernel_addr_r
# U-Boot keeps its environment at the start of the second flash bank: a CRC-32
# over the rest of the block, then NUL-separated name=value pairs.
UBOOT_ENV_SIZE = 0x40000
FLASH_BANK_SIZE = 64 << 20

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
EFI_BOOT_DIRS = ("::/EFI", "::/EFI/BOOT")
EFI_BOOT_FILE = "::/EFI/BOOT/BOOTARM.EFI"
FAT_DISK_KIB = 16384


def uboot_environment(variables):
    """A flash bank holding exactly these variables as U-Boot's environment."""
    pairs = b"".join(b"%s=%s\0" % (name.encode(), value.encode()) for name, value in variables.items())
    body = (pairs + b"\0").ljust(UBOOT_ENV_SIZE - 4, b"\0")
    if len(body) != UBOOT_ENV_SIZE - 4:
        raise ValueError("the environment does not fit its block")
    return struct.pack("<I", zlib.crc32(body)) + body


def uboot_arguments(boot_file, at, autoboot, workdir):
    """U-Boot runs bootz on the file: by its default autoboot of QEMU's
    -kernel (qfw load to kernel_addr_r), or at once from `at`, where QEMU's
    generic loader put the file."""
    args = ["-bios", UBOOT]
    if autoboot:
        if at != UBOOT_KERNEL_ADDR_R:
            raise ValueError("U-Boot's autoboot loads the kernel at %#x" % UBOOT_KERNEL_ADDR_R)
        return args + ["-kernel", boot_file]
    flash = os.path.join(workdir, "uboot_env.fd")
    with open(flash, "wb") as f:
        f.write(uboot_environment({"bootdelay": "0", "bootcmd": "bootz %#x - ${fdtcontroladdr}" % at}))
        f.truncate(FLASH_BANK_SIZE)
    return args + ["-drive", "if=pflash,format=raw,unit=1,file=" + flash,
                   "-device", "loader,file=%s,addr=%#x" % (boot_file, at)]


def uboot_image_line(at, length):
    """The line in which bootz names the range it took from the boot header's
    start and end words: no fixed address, and the file's length."""
    return r"Kernel image @ %#x \[ 0x000000 - %#08x \]" % (at, length)


def efi_disk(boot_file, workdir):
    """A bare FAT disk with the file as the removable-media boot program."""
    disk = os.path.join(workdir, "efi_disk.img")
    subprocess.run(["mkfs.vfat", "-C", disk, str(FAT_DISK_KIB)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mmd", "-i", disk, *EFI_BOOT_DIRS], check=True)
    subprocess.run(["mcopy", "-i", disk, boot_file, EFI_BOOT_FILE], check=True)
    return disk


def edk2_arguments(boot_file, workdir):
    """EDK2 with a fresh copy of its variable store, which then holds no boot
    option but the ones it makes itself for the disk and its shell."""
    variables = os.path.join(workdir, "edk2_vars.fd")
    shutil.copyfile(EDK2_VARS, variables)
    return ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + EDK2_CODE,
            "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
            "-drive", "if=none,id=hd0,format=raw,file=" + efi_disk(boot_file, workdir),
            "-device", "virtio-blk-device,drive=hd0", "-boot", "menu=on,splash-time=0"]
