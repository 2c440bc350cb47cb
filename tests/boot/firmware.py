"""The QEMU arguments of boots under real firmware: U-Boot started with
-bios, and EDK2 (AAVMF32) from its flash banks with a FAT boot disk. Every
file a run writes lies in its own work directory."""
import os
import shutil
import struct
import subprocess
import uuid
import zlib

import qemu_run
import workfiles

UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_KERNEL_ADDR_R = 0x40400000  # the default environment's kernel_addr_r
# U-Boot keeps its environment at the start of the second flash bank: a CRC-32
# over the rest of the block, then NUL-separated name=value pairs.
UBOOT_ENV_SIZE = 0x40000
FLASH_BANK_SIZE = 64 << 20

EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
EFI_BOOT_FILE = "::/EFI/BOOT/BOOTARM.EFI"
FAT_DISK_KIB = 16384


def uboot_environment(variables):
    """A flash bank holding exactly these variables as U-Boot's environment."""
    pairs = b"".join(b"%s=%s\0" % (name.encode(), value.encode()) for name, value in variables.items())
    body = (pairs + b"\0").ljust(UBOOT_ENV_SIZE - 4, b"\0")
    if len(body) != UBOOT_ENV_SIZE - 4:
        raise ValueError("the environment does not fit its block")
    return struct.pack("<I", zlib.crc32(body)) + body


def uboot_with_environment(workdir, variables):
    """U-Boot as the machine's firmware, with exactly these variables as its
    environment in the second flash bank."""
    flash = os.path.join(workdir, "uboot_env.fd")
    with open(flash, "wb") as f:
        f.write(uboot_environment(variables))
        f.truncate(FLASH_BANK_SIZE)
    return ["-bios", UBOOT, "-drive", "if=pflash,format=raw,unit=1,file=" + flash]


def uboot_arguments(boot_file, at, autoboot, workdir):
    """U-Boot runs bootz on the file: by its default autoboot of QEMU's
    -kernel (qfw load to kernel_addr_r), or at once from `at`, where QEMU's
    generic loader put the file."""
    if autoboot:
        if at != UBOOT_KERNEL_ADDR_R:
            raise ValueError("U-Boot's autoboot loads the kernel at %#x" % UBOOT_KERNEL_ADDR_R)
        return ["-bios", UBOOT, "-kernel", boot_file]
    variables = {"bootdelay": "0", "bootcmd": "bootz %#x - ${fdtcontroladdr}" % at}
    return uboot_with_environment(workdir, variables) + qemu_run.loader(boot_file, at)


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


EFI_APP_ON_VOLUME = "vetra.efi"


def edk2_application_arguments(app, workdir, route, options, files, initrd=None):
    """EDK2 starts the image as an EFI application by one of its own routes:
    "removable" (the disk's EFI/BOOT/BOOTARM.EFI, no load options), "shell"
    (the shell runs startup.nsh, whose line holds the program's path and the
    options) or "fw_cfg" (QEMU's -kernel with -append as the options; with
    `initrd`, QEMU's -initrd, which EDK2's loader offers through Load File 2
    and names in the options as " initrd=initrd"). The disk carries `files`
    in every case."""
    if initrd and route != "fw_cfg":
        raise ValueError("EDK2 offers an initrd through Load File 2 only on the fw_cfg route")
    volume_files = list(files)
    if route == "removable":
        volume_files.append((EFI_BOOT_FILE[3:], app))
    elif route == "shell":
        script = workfiles.write(workdir, "startup.nsh", "fs0:\\%s %s\r\n" % (EFI_APP_ON_VOLUME, options))
        volume_files += [(EFI_APP_ON_VOLUME, app), ("startup.nsh", script)]
    elif route != "fw_cfg":
        raise ValueError("no EDK2 route named " + route)
    args = edk2_flash(workdir) + disk_arguments(fat_volume(os.path.join(workdir, "efi_disk.img"), volume_files))
    if route == "fw_cfg":
        args += ["-kernel", app, "-append", options]
    if initrd:
        args += ["-initrd", initrd]
    return args


# U-Boot's device path of the first partition of the first virtio disk: its
# root node, the virtio block device (vendor data: device number 0), then
# the partition by number, start and size in sectors, on an MBR disk with
# disk signature 0.
UBOOT_ROOT_GUID = "e61d73b9-a384-4acc-aeab-82e828f3628b"
UBOOT_VIRTIO_BLOCK_GUID = "63293792-adf5-9325-b99f-4e0e455c1b1e"
INITRD_MEDIA_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
INITRD_ON_VOLUME = "initrd.img"
# Where QEMU's loader puts the Boot0001 and BootOrder values for U-Boot's
# "env set -e -i"; U-Boot keeps clear of them until the image runs.
UBOOT_BOOT_OPTION_AT = 0x46000000
UBOOT_BOOT_ORDER_AT = 0x46100000
LOAD_OPTION_ACTIVE = 1


def device_path_node(node_type, subtype, payload):
    return struct.pack("<BBH", node_type, subtype, 4 + len(payload)) + payload


def file_path_node(path):
    return device_path_node(4, 4, (path + "\0").encode("utf-16-le"))


def vendor_node(node_type, guid, data=b""):
    return device_path_node(node_type, 4 if node_type == 1 else 3, uuid.UUID(guid).bytes_le + data)


def uboot_partition_path(volume_bytes):
    partition = struct.pack("<IQQ16sBB", 1, PARTITION_START, volume_bytes // SECTOR, bytes(16), 1, 0)
    return (vendor_node(1, UBOOT_ROOT_GUID) + vendor_node(1, UBOOT_VIRTIO_BLOCK_GUID, b"\0") +
            device_path_node(4, 1, partition))


def uboot_boot_option(volume_bytes, options, initrd):
    """An EFI_LOAD_OPTION for the image on the partition, with `options` as
    its optional data (the image's load options) and, when `initrd`, a second
    path instance: the initrd's vendor media node and the initrd file."""
    partition = uboot_partition_path(volume_bytes)
    paths = partition + file_path_node("\\" + EFI_APP_ON_VOLUME)
    if initrd:
        paths += bytes([0x7F, 0x01, 4, 0]) + vendor_node(4, INITRD_MEDIA_GUID)
        paths += partition + file_path_node("\\" + INITRD_ON_VOLUME)
    paths += bytes([0x7F, 0xFF, 4, 0])
    description = "vetra\0".encode("utf-16-le")
    return (struct.pack("<IH", LOAD_OPTION_ACTIVE, len(paths)) + description + paths +
            options.encode("utf-16-le"))


UBOOT_DISK = "efi_disk.img"


def uboot_application_arguments(app, workdir, options, files, commands=(), route="bootefi", initrd=None):
    """U-Boot runs `commands`, then loads the image from the first partition
    of the disk and starts it with bootefi and its own device tree; `options`
    become bootargs. With `route` "bootmgr" it stores a Boot0001 option for the image instead (as a
    non-volatile variable: it writes ubootefi.var into the volume) and boots
    it with bootefi bootmgr; `initrd` then lies on the volume and the option
    names it for Load File 2."""
    volume_files = list(files) + [(EFI_APP_ON_VOLUME, app)]
    if initrd:
        if route != "bootmgr":
            raise ValueError("U-Boot offers an initrd through Load File 2 only on the bootmgr route")
        volume_files.append((INITRD_ON_VOLUME, initrd))
    volume = fat_volume(os.path.join(workdir, "efi_volume.img"), volume_files)
    disk = partitioned_disk(os.path.join(workdir, UBOOT_DISK), volume)
    variables = {"bootdelay": "0"}
    devices = []
    if route == "bootmgr":
        option = workfiles.write(workdir, "boot0001.bin", uboot_boot_option(os.path.getsize(volume), options, initrd))
        order = workfiles.write(workdir, "bootorder.bin", struct.pack("<H", 1))
        steps = ["env set -e -nv -bs -rt -i %#x:%#x Boot0001" % (UBOOT_BOOT_OPTION_AT, os.path.getsize(option)),
                 "env set -e -nv -bs -rt -i %#x:2 BootOrder" % UBOOT_BOOT_ORDER_AT,
                 "bootefi bootmgr ${fdtcontroladdr}"]
        devices = qemu_run.loader(option, UBOOT_BOOT_OPTION_AT) + qemu_run.loader(order, UBOOT_BOOT_ORDER_AT)
    else:
        steps = ["load virtio 0:1 %#x %s" % (UBOOT_KERNEL_ADDR_R, EFI_APP_ON_VOLUME),
                 "bootefi %#x ${fdtcontroladdr}" % UBOOT_KERNEL_ADDR_R]
        if options:
            variables["bootargs"] = options
    variables["bootcmd"] = "; ".join(list(commands) + steps)
    return uboot_with_environment(workdir, variables) + disk_arguments(disk) + devices
