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


SECTOR = 512
# The FAT volume of a partitioned disk starts 1 MiB in, as partitioning tools
# place it; partition type 0xef is the EFI system partition.
PARTITION_START = 2048
EFI_SYSTEM_PARTITION = 0xEF


def fat_volume(path, files):
    """A FAT volume holding `files`: (path on the volume, local file) pairs,
    directories made as needed."""
    subprocess.run(["mkfs.vfat", "-C", path, str(FAT_DISK_KIB)], check=True, stdout=subprocess.DEVNULL)
    made = set()
    for target, source in files:
        parts = target.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            directory = "::/" + "/".join(parts[:depth])
            if directory not in made:
                subprocess.run(["mmd", "-i", path, directory], check=True)
                made.add(directory)
        subprocess.run(["mcopy", "-i", path, source, "::/" + target], check=True)
    return path


def volume_file(disk, path):
    """A file's bytes from the first partition of a disk, or None."""
    result = subprocess.run(["mtype", "-i", "%s@@%d" % (disk, PARTITION_START * SECTOR), "::/" + path],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return result.stdout if result.returncode == 0 else None


def partitioned_disk(path, volume):
    """The volume as the first partition of an MBR disk, as U-Boot wants it."""
    data = open(volume, "rb").read()
    sectors = len(data) // SECTOR
    entry = struct.pack("<B3sB3sII", 0, b"\xff\xff\xfe", EFI_SYSTEM_PARTITION, b"\xff\xff\xfe",
                        PARTITION_START, sectors)
    mbr = bytearray(SECTOR)
    mbr[446:446 + 16] = entry
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(mbr)
        f.write(bytes(SECTOR * (PARTITION_START - 1)))
        f.write(data)
    return path


def efi_disk(boot_file, workdir):
    """A bare FAT disk with the file as the removable-media boot program."""
    return fat_volume(os.path.join(workdir, "efi_disk.img"), [(EFI_BOOT_FILE[3:], boot_file)])


def disk_arguments(disk, name="hd0"):
    return ["-drive", "if=none,id=%s,format=raw,file=%s" % (name, disk), "-device", "virtio-blk-device,drive=" + name]


# QEMU's virt board gives virtio devices the transport slots from the top
# down, and EDK2 names a disk by its slot and maps the lower slot first. The
# second disk is given first: it takes the top slot, and the boot disk stays
# the shell's fs0.
SECOND_DISK_DEVICE_PATH = "VenHw(837DCA9E-E874-4D82-B29A-23FE0E23D1E2,003E000A00000000)"


def second_disk_arguments(workdir, files):
    """A second bare FAT disk; its arguments go before the boot disk's."""
    volume = fat_volume(os.path.join(workdir, "second_disk.img"), files)
    return disk_arguments(volume, "hd1")


def edk2_flash(workdir):
    """EDK2 with a fresh copy of its variable store, which then holds no boot
    option but the ones it makes itself for the disk and its shell."""
    variables = os.path.join(workdir, "edk2_vars.fd")
    shutil.copyfile(EDK2_VARS, variables)
    return ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + EDK2_CODE,
            "-drive", "if=pflash,format=raw,unit=1,file=" + variables, "-boot", "menu=on,splash-time=0"]


def edk2_arguments(boot_file, workdir):
    return edk2_flash(workdir) + disk_arguments(efi_disk(boot_file, workdir))


EFI_APP_ON_VOLUME = "vetra.efi"


def edk2_application_arguments(app, workdir, route, options, files):
    """EDK2 starts the image as an EFI application by one of its own routes:
    "removable" (the disk's EFI/BOOT/BOOTARM.EFI, no load options), "shell"
    (the shell runs startup.nsh, whose line holds the program's path and the
    options) or "fw_cfg" (QEMU's -kernel with -append as the options). The
    disk carries `files` in every case."""
    volume_files = list(files)
    if route == "removable":
        volume_files.append((EFI_BOOT_FILE[3:], app))
    elif route == "shell":
        script = os.path.join(workdir, "startup.nsh")
        with open(script, "w") as f:
            f.write("fs0:\\%s %s\r\n" % (EFI_APP_ON_VOLUME, options))
        volume_files += [(EFI_APP_ON_VOLUME, app), ("startup.nsh", script)]
    elif route != "fw_cfg":
        raise ValueError("no EDK2 route named " + route)
    args = edk2_flash(workdir) + disk_arguments(fat_volume(os.path.join(workdir, "efi_disk.img"), volume_files))
    if route == "fw_cfg":
        args += ["-kernel", app, "-append", options]
    return args


UBOOT_DISK = "efi_disk.img"


def uboot_application_arguments(app, workdir, options, files, commands=()):
    """U-Boot runs `commands`, then loads the image from the first partition
    of the disk and starts it with bootefi and its own device tree; `options`
    become bootargs."""
    volume = fat_volume(os.path.join(workdir, "efi_volume.img"), list(files) + [(EFI_APP_ON_VOLUME, app)])
    disk = partitioned_disk(os.path.join(workdir, UBOOT_DISK), volume)
    command = "; ".join(list(commands) + ["load virtio 0:1 %#x %s" % (UBOOT_KERNEL_ADDR_R, EFI_APP_ON_VOLUME),
                                          "bootefi %#x ${fdtcontroladdr}" % UBOOT_KERNEL_ADDR_R])
    variables = {"bootdelay": "0", "bootcmd": command}
    if options:
        variables["bootargs"] = options
    flash = os.path.join(workdir, "uboot_env.fd")
    with open(flash, "wb") as f:
        f.write(uboot_environment(variables))
        f.truncate(FLASH_BANK_SIZE)
    return ["-bios", UBOOT, "-drive", "if=pflash,format=raw,unit=1,file=" + flash] + disk_arguments(disk)
