"""The image started as an EFI application by real firmware: EDK2 (AAVMF32,
SVC with its MMU on) and U-Boot's bootefi (SVC with the MMU on, or HYP with
the HYP MMU on). The probe kernel reports what it found: /chosen, the final
memory map, the system table's configuration tables and the records the
stub published; the checks below hold that report against the rules the stub
follows, and the serial console shows the stub's messages in order."""
import boot_image
import firmware
from scenarios import EFI_TIMEOUT, HYP_VIRT, LARGE, NEAR_RESERVATION, STUB, EfiApp, Scenario, add
from workfiles import compiled_tree, truncated

MACHINE_ID_NONE = 0xFFFFFFFF
KERNEL_RAM_OFFSET = 0x8000
TWO_MIB = 0x200000
RESERVE_OFFSET = 0x3000
RESERVE_LENGTH = 0x2000000
VA_MAP_BASE = 0x20000000
LOADER_DATA = 2
ALL_ONES_32 = 0xFFFFFFFF
SHELL_TIMEOUT = 40.0  # the shell waits 5 s before its startup script

BOOTING = STUB + "Booting Vetra Kernel..."
FIRMWARE_TREE = STUB + "Using DTB from configuration table"
OWN_TREE = STUB + "Using DTB from command line"
EXITING = STUB + "Exiting boot services..."
# The shell's way to show the status an application returned.
SHELL_STATUS = "echo vetra-status %lasterror%"
# The line it shows when the image returned EFI_LOAD_ERROR.
SHELL_LOAD_ERROR = "vetra-status 0x80000001"


def entering(mode):
    return STUB + "Entering in %s mode with MMU enabled" % mode


def efi_kernel_entry(mode="svc"):
    """The kernel entry contract of the firmware path, as the probe sees it."""
    return {"r0": 0, "r1": MACHINE_ID_NONE, "mode": mode, "thumb": 0, "mmu": 0, "dcache": 0, "hash": "ok",
            "dtb": "yes", "dtb_packed": "yes", "firmware": "yes", "st_signature": "ok",
            "memreserve": "0x00000000,0x00000000,0x00000000,0x00000000"}


def number(report, key):
    return int(report[key], 0)


def runtime_regions(report):
    return [tuple(number(report, "mmap_runtime_%d_%s" % (i, field)) for field in ("phys", "virt", "pages"))
            for i in range(number(report, "mmap_runtime"))]


def expected_virtual_addresses(regions, novamap):
    """The virtual address each runtime region gets, in map order: 1:1 with
    "novamap"; otherwise packed upward from 0x20000000, keeping the low 16
    bits of the physical address, 2 MiB aligned for regions that start on a
    2 MiB boundary and span at least 2 MiB, 64 KiB aligned for the others."""
    if novamap:
        return [phys for phys, _, _ in regions]
    result, next_va = [], VA_MAP_BASE
    for phys, _, pages in regions:
        low = phys & 0xFFFF
        span = pages * 4096 + low
        align = TWO_MIB if phys % TWO_MIB == 0 and span >= TWO_MIB else 0x10000
        next_va = (next_va + align - 1) & ~(align - 1)
        result.append(next_va + low)
        next_va += span
    return result


def firmware_path_problems(report, novamap=False, entry_mode=0x13):
    """What a kernel relies on: the reservation, the final map in /chosen and
    in its table, the runtime regions' virtual addresses, the CPU-mode record."""
    problems = []
    load = number(report, "load")
    base = load - KERNEL_RAM_OFFSET
    if base % TWO_MIB:
        problems.append("the kernel at %#x is not 0x8000 above a 2 MiB boundary" % load)
    start = number(report, "kernel_region_start")
    end = start + number(report, "kernel_region_pages") * 4096
    if number(report, "kernel_region_type") != LOADER_DATA or not (
            start <= base + RESERVE_OFFSET and base + RESERVE_OFFSET + RESERVE_LENGTH <= end):
        problems.append("the 32 MiB from %#x are not loader data in the final map" % (base + RESERVE_OFFSET))
    for key in ("uefi_mmap_size", "uefi_mmap_desc_size", "uefi_mmap_desc_ver"):
        if number(report, key) == ALL_ONES_32:
            problems.append(key + " was never filled")
    table = [int(word, 16) for word in report["mmap_table"].split(",")]
    if number(report, "mmap_table_descriptors") != number(report, "uefi_mmap_start"):
        problems.append("/chosen's memory map is not the published one")
    if table[:3] != [number(report, "uefi_mmap_size"), number(report, "uefi_mmap_desc_size"),
                     number(report, "uefi_mmap_desc_ver")]:
        problems.append("the published map's header %s differs from /chosen" % report["mmap_table"])
    regions = runtime_regions(report)
    if not regions:
        problems.append("the final map has no runtime region")
    actual = [virt for _, virt, _ in regions]
    wanted = expected_virtual_addresses(regions, novamap)
    if actual != wanted:
        problems.append("runtime virtual addresses %s, expected %s" % ([hex(a) for a in actual],
                                                                         [hex(w) for w in wanted]))
    cpu_mode = [int(word, 16) for word in report["cpu_mode"].split(",")]
    if cpu_mode[0] & 0x1F != entry_mode or cpu_mode[2] & 0x1F != entry_mode:
        problems.append("the CPU-mode record %s does not say mode %#x at entry and exit" % (report["cpu_mode"],
                                                                                           entry_mode))
    if not cpu_mode[1] & 1:
        problems.append("the CPU-mode record says the firmware's MMU was off")
    return problems


def check_firmware_path(novamap=False, entry_mode=0x13):
    return lambda report: firmware_path_problems(report, novamap, entry_mode)


RESERVED_TREE = compiled_tree("reserved", """/dts-v1/;
/memreserve/ 0x40000000 0x1000;
/memreserve/ 0x48000000 0x2000;
/memreserve/ 0x50000000 0x3000;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "vetra reserved tree";
	chosen {
		bootargs = "replaced";
	};
	memory@40000000 {
		device_type = "memory";
		reg = <0 0x40000000 0 0x40000000>;
	};
};
""")

# EDK2: each CPU, no load options (removable-media boot).
for cpu in ("cortex-a15", "cortex-a7"):
    tag = cpu.replace("cortex-", "")
    add(Scenario("efi_edk2_%s_removable_media" % tag, cpu, EfiApp("edk2"),
                 expect={**efi_kernel_entry(), "bootargs": "(none)", "dtb_memreserve": 0},
                 check=check_firmware_path(), messages=(BOOTING, entering("SVC"), FIRMWARE_TREE, EXITING),
                 timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_large_kernel", "cortex-a15", EfiApp("edk2"), file=LARGE,
             expect={**efi_kernel_entry(), "size": 0x200000}, check=check_firmware_path(), timeout=EFI_TIMEOUT))
# A kernel of 32 MiB less 64 KiB: its last bytes, its stack room and the
# decompressor's own memory all stay clear of each other.
for firmware_name in ("edk2", "uboot"):
    add(Scenario("efi_%s_kernel_near_the_reservation_end" % firmware_name, "cortex-a15", EfiApp(firmware_name),
                 file=NEAR_RESERVATION, expect={**efi_kernel_entry(), "size": 0x1FF0000}, check=check_firmware_path(),
                 timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_armv4_image", "cortex-a15", EfiApp("edk2"), build="armv4_semihosting",
             expect=efi_kernel_entry(), check=check_firmware_path(), timeout=EFI_TIMEOUT))

# Load options through the firmware's own routes: the shell's whole line,
# argv0 included, and QEMU's -append.
add(Scenario("efi_edk2_shell_line_is_the_command_line", "cortex-a15",
             EfiApp("edk2", "shell", "console=ttyAMA0  root=/dev/vda \"a b\""),
             expect={**efi_kernel_entry(), "bootargs": "fs0:\\vetra.efi console=ttyAMA0  root=/dev/vda \"a b\""},
             check=check_firmware_path(), messages=(BOOTING, EXITING), timeout=SHELL_TIMEOUT))
add(Scenario("efi_edk2_fw_cfg_append_is_the_command_line", "cortex-a15",
             EfiApp("edk2", "fw_cfg", "console=ttyAMA0 vetra.test=1"),
             expect={**efi_kernel_entry(), "bootargs": "console=ttyAMA0 vetra.test=1"},
             check=check_firmware_path(), messages=(BOOTING, EXITING), timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_quiet_hides_information", "cortex-a15", EfiApp("edk2", "fw_cfg", "quiet"),
             expect={**efi_kernel_entry(), "bootargs": "quiet"}, check=check_firmware_path(),
             absent_messages=(BOOTING, entering("SVC"), FIRMWARE_TREE, EXITING), timeout=EFI_TIMEOUT))
add(Scenario("efi_edk2_novamap_maps_runtime_one_to_one", "cortex-a15", EfiApp("edk2", "fw_cfg", "efi=novamap"),
             expect={**efi_kernel_entry(), "bootargs": "efi=novamap"}, check=check_firmware_path(novamap=True),
             timeout=EFI_TIMEOUT))

# A tree of one's own: "dtb=" a file with three reservations, which the
# kernel's tree no longer has; the command line replaces its bootargs. From
# the image's own volume, and from a second disk named by its device path in
# text form.
for case, path, volumes in (
        ("own_volume", "trees/reserved.dtb", {"files": (("trees/reserved.dtb", RESERVED_TREE),)}),
        ("device_path", firmware.SECOND_DISK_DEVICE_PATH + "/\\trees\\reserved.dtb",
         {"second_volume": (("trees/reserved.dtb", RESERVED_TREE),)})):
    options = "dtb=" + path
    add(Scenario("efi_edk2_dtb_option_from_%s" % case, "cortex-a15", EfiApp("edk2", "shell", options, **volumes),
                 expect={**efi_kernel_entry(), "bootargs": "fs0:\\vetra.efi " + options, "dtb_memreserve": 0,
                         "model": "vetra reserved tree"},
                 check=check_firmware_path(), messages=(BOOTING, OWN_TREE, EXITING), timeout=SHELL_TIMEOUT))
# U-Boot has no Device Path From Text: the path names a file on the image's
# own volume.
add(Scenario("efi_uboot_dtb_option_from_own_volume", "cortex-a15",
             EfiApp("uboot", options="dtb=trees/reserved.dtb", files=(("trees/reserved.dtb", RESERVED_TREE),)),
             expect={**efi_kernel_entry(), "bootargs": "dtb=trees/reserved.dtb", "dtb_memreserve": 0,
                     "model": "vetra reserved tree"},
             check=check_firmware_path(), messages=(BOOTING, OWN_TREE, EXITING), timeout=EFI_TIMEOUT))
# A "dtb=" file shorter than its header says: the stub gives up and the
# firmware gets EFI_LOAD_ERROR, shown by the shell.
add(Scenario("efi_edk2_truncated_dtb_fails_the_boot", "cortex-a15",
             EfiApp("edk2", "shell", "dtb=short.dtb\r\n" + SHELL_STATUS,
                    files=(("short.dtb", truncated(RESERVED_TREE, 200)),)),
             serial_line=SHELL_LOAD_ERROR,
             messages=(BOOTING, STUB + "ERROR: Truncated device tree! foo!",
                       STUB + "ERROR: Unable to construct new device tree.",
                       STUB + "ERROR: Failed to update FDT and exit boot services"),
             timeout=SHELL_TIMEOUT))
# A kernel that would not fit in the reservation, with its zero-initialised
# area too (the probe's 8 KiB of stack room), is refused before anything is
# taken: by its size word alone, or by its zero-initialised area.
KERNEL_ROOM = boot_image.KERNEL_ROOM
PROBE_STACK_ROOM = 0x2000
for damage, size in (("unpacked_size_too_large", KERNEL_ROOM + 1 + PROBE_STACK_ROOM),
                     ("kernel_bss_too_large", KERNEL_ROOM + 1)):
    add(Scenario("efi_edk2_refuses_%s" % damage, "cortex-a15", EfiApp("edk2", "shell", "\r\n" + SHELL_STATUS),
                 damage=damage, serial_line=SHELL_LOAD_ERROR,
                 messages=(BOOTING, STUB + "ERROR: Kernel of %d bytes does not fit in the %d bytes reserved for it"
                           % (size, KERNEL_ROOM), STUB + "ERROR: Failed to relocate kernel"),
                 timeout=SHELL_TIMEOUT))

# U-Boot's bootefi: SVC with the MMU on, and HYP with the HYP MMU on. In HYP
# the kernel finds U-Boot's HSCTLR (0x1005) with the MMU and data cache off
# and CP15BEN set: the hand-over's cache cleans ran in HYP mode.
UBOOT_HSCTLR_AT_KERNEL = 0x1020
for machine, mode, cpsr_mode in (("virt", "svc", 0x13), (HYP_VIRT, "hyp", 0x1A)):
    add(Scenario("efi_uboot_bootefi_%s" % mode, "cortex-a15", EfiApp("uboot", options="console=ttyAMA0 u-boot=yes"),
                 machine=machine,
                 expect={**efi_kernel_entry(mode), "bootargs": "console=ttyAMA0 u-boot=yes",
                         **({"hyp_mmu": 0, "hyp_dcache": 0, "hsctlr": UBOOT_HSCTLR_AT_KERNEL} if mode == "hyp"
                            else {})},
                 check=check_firmware_path(entry_mode=cpsr_mode),
                 messages=(BOOTING, entering(mode.upper()), FIRMWARE_TREE, EXITING), timeout=EFI_TIMEOUT))
