"""Boots of the image under real firmware. U-Boot's bootz reads the boot
header's magic, start and end words (the runner checks the range it names)
and runs the image in place with r0 = 0, r1 = 0 and the device tree it
prepared, in SVC mode, or in HYP mode with the virtualization extensions.
EDK2's boot manager loads the image as a PE32 application, the
removable-media boot program of a FAT disk: it reports the status an entry
point returns, and a file it refused apart (efi_scenarios.py has the boots
through the EFI stub)."""
from hyp_scenarios import hyp_kernel_entry
from scenarios import EFI_TIMEOUT, HYP_VIRT, IMAGE, LARGE, VIRT_RAM, EfiApp, Scenario, Shown, UBootBoot, add, \
    kernel_entry

# bootz either uses U-Boot's tree in place or copies it first; the last of
# these lines names the tree the kernel gets.
UBOOT_TREE = Shown(r"\s*(?:Loading Device Tree to|Using Device Tree in place at) ([0-9a-f]+), end .*")
UBOOT_BAD_MAGIC = "zimage: Bad magic!"
KERNEL = VIRT_RAM + 0x8000
# Clear of the board's device tree in the first MiB of RAM: the 2 MiB kernel
# at RAM + 0x8000 overlaps the image there, the small one ends below its code.
BOOTZ_AT = 0x40100000


def uboot_kernel_entry(hyp):
    entry = hyp_kernel_entry if hyp else kernel_entry
    return {**entry(0, UBOOT_TREE, KERNEL), "abort_masked": 1, "dtb": "yes"}


for cpu in ("cortex-a15", "cortex-a7"):
    for machine in ("virt", HYP_VIRT):
        hyp = machine == HYP_VIRT
        tag = cpu.replace("cortex-", "") + ("_hyp" if hyp else "")
        for case, file, placement in (("small_kernel", IMAGE, "kernel_below_code"), ("relocates", LARGE, "relocates")):
            add(Scenario("uboot_%s_bootz_%s" % (tag, case), cpu, UBootBoot(BOOTZ_AT), file=file, machine=machine,
                         placement=placement, expect=uboot_kernel_entry(hyp)))
# The image of the ARMv4 baseline, whose HYP code is built for ARMv7 apart.
add(Scenario("uboot_a15_hyp_bootz_armv4", "cortex-a15", UBootBoot(BOOTZ_AT), build="armv4_semihosting",
             machine=HYP_VIRT, placement="kernel_below_code", expect=uboot_kernel_entry(True)))
# U-Boot's own route for QEMU's -kernel: qfw load to kernel_addr_r, then bootz.
for machine, file in (("virt", IMAGE), (HYP_VIRT, LARGE)):
    hyp = machine == HYP_VIRT
    add(Scenario("uboot_a15%s_autoboot_qfw" % ("_hyp" if hyp else ""), "cortex-a15", UBootBoot(autoboot=True),
                 file=file, machine=machine, placement="kernel_below_code", expect=uboot_kernel_entry(hyp)))
add(Scenario("uboot_refuses_bad_magic", "cortex-a15", UBootBoot(BOOTZ_AT), damage="boot_magic",
             serial_line=UBOOT_BAD_MAGIC))

# What EDK2's boot manager prints for the first boot option (the disk) when
# the program it started returned a status, and when it could not load the
# file at all.
EDK2_STARTED = r'BdsDxe: failed to start Boot0001 "[^"]*" from .*: %s'
EDK2_REFUSED = r'BdsDxe: failed to load Boot0001 "[^"]*" from .*: Unsupported'
# The status is the entry point's own: a copy whose entry returns another,
# read from the image's .data, which the firmware must have laid at its place.
add(Scenario("efi_reports_the_entry_status", "cortex-a15", EfiApp("edk2"), damage="entry_returns_data_word",
             serial_line=EDK2_STARTED % "Aborted", timeout=EFI_TIMEOUT))
add(Scenario("efi_refuses_foreign_machine", "cortex-a15", EfiApp("edk2"), damage="pe_machine", serial_line=EDK2_REFUSED,
             timeout=EFI_TIMEOUT))
