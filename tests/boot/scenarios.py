"""Emulated-boot scenarios: how QEMU starts, what is booted, and what the
probe kernel must report (exact values), which halt text the image must
show or which line a firmware must print. run_scenario.py runs one; CTest
registers one test per scenario."""
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

import firmware
import shim

VIRT_RAM = 0x40000000
VIRT_RAM_END = VIRT_RAM + 0x40000000  # with -m 1G
# Where RAM starts on the boards used here (0 on the others).
RAM_START = {"virt": VIRT_RAM, "collie": 0xC0000000}
# QEMU's -kernel: the file at RAM + 0x10000; on virt r1 = all ones, r2 = the
# board's device tree, which it puts at RAM + 128 MiB with 1 GiB of RAM.
KERNEL_OFFSET = 0x10000
KERNEL_LOAD = VIRT_RAM + KERNEL_OFFSET
KERNEL_DTB = VIRT_RAM + 0x08000000
SHIM_AT = 0x7FF00000  # top MiB of the 1 GiB of RAM, clear of every placement
TREE_AT = 0x4F000000

# Cross-build outputs, relative to a cross build's directory.
IMAGE = "vetra.img"
LARGE = "tests/boot/target/vetra_probe_2m.img"  # a 2 MiB kernel
# A kernel that nearly fills the firmware path's reservation (default build only).
NEAR_RESERVATION = "tests/boot/target/vetra_probe_32m.img"
PROBE = "tests/probe/probe.bin"
PROBE_2M = "tests/probe/probe_2m.bin"

# virt with the virtualization extensions: the core starts in HYP mode.
HYP_VIRT = "virt,virtualization=on"
# A boot under real firmware: EDK2 or U-Boot starts first.
EFI_TIMEOUT = 30.0
# What every line the EFI stub prints starts with.
STUB = "EFI stub: "


@dataclass(frozen=True)
class KernelBoot:
    """QEMU's own loader (-kernel), which puts the file at RAM + 0x10000 of
    the machine, with the test tree passed by -dtb when one is named. QEMU
    then drops the tree's root nodes named memory or memory@... and adds one
    with the machine's RAM; it leaves the other nodes and /chosen's
    properties alone."""
    device_tree: Optional["TestTree"] = None


def ram_start(machine):
    return RAM_START.get(machine.split(",")[0], 0)


@dataclass(frozen=True)
class LoaderBoot:
    """QEMU's generic loader starts the file itself at `at`, every register 0."""
    at: int


@dataclass(frozen=True)
class TestTree:
    """A device tree the runner compiles and loads at `at` (a number, or an
    At; with -dtb QEMU places it), whose one memory bank is [bank_start,
    bank_start + bank_size) and whose /chosen names the usable range (start,
    size) when one is given."""
    at: Union[int, "At", None] = None
    bank_start: int = VIRT_RAM
    bank_size: int = 0x40000000
    usable_range: Optional[tuple] = None


RAM_TREE = TestTree(TREE_AT)
# A tree whose only bank leaves out the low 512 MiB of RAM.
HIGH_BANK = 0x60000000
HIGH_TREE = TestTree(TREE_AT, HIGH_BANK, SHIM_AT - HIGH_BANK)


@dataclass(frozen=True)
class ShimBoot:
    """The test boot loader enters the file at `at` with r1, r2 (a number, or
    an At) and the CPSR given, with the test tree loaded when one is named
    (r2 may point at it)."""
    at: int
    r1: int
    r2: Union[int, "At"]
    cpsr: int = shim.CPSR_SVC
    device_tree: Optional[TestTree] = None


@dataclass(frozen=True)
class FirmwareMap:
    """The flat map of RAM as normal write-back memory that the shim switches
    on before the hand-over, as UEFI firmware leaves it, with these bits set
    in SCTLR (SVC) or HSCTLR (HYP); in SVC mode its section table is at
    `table`, in HYP mode the shim has a block map of its own."""
    control_bits: int
    table: int = SHIM_AT + 0x10000


@dataclass(frozen=True)
class HandoverBoot:
    """The shim calls the image's enter_decompressor (the image loaded at
    `at`) as the EFI stub does: r0 = `kernel`, r1 = the test tree, r2 = its
    total size, in the CPSR given, with the MMU off or on over `firmware_map`."""
    at: int
    kernel: int
    cpsr: int
    firmware_map: Optional[FirmwareMap] = None
    device_tree: TestTree = RAM_TREE


@dataclass(frozen=True)
class UBootBoot:
    """U-Boot, started as the machine's firmware, boots the file with bootz
    from `at`: put there by QEMU's generic loader and booted at once, or, with
    `autoboot`, by U-Boot's default autoboot of QEMU's -kernel (2 s of boot
    delay), which loads it to kernel_addr_r."""
    at: int = firmware.UBOOT_KERNEL_ADDR_R
    autoboot: bool = False


@dataclass(frozen=True)
class EfiApp:
    """Real firmware starts the image as an EFI application: EDK2 by its
    `route` ("removable", "shell" or "fw_cfg"; firmware.py says what each
    gives as load options), or U-Boot ("uboot") by bootefi with `options` as
    bootargs; with `route` "bootmgr" U-Boot instead boots a Boot0001 option
    made for the image, whose optional data are `options`. The boot volume
    also holds `files`: (path on the volume, maker) pairs, the maker writing
    the file into the run's work directory and returning its path;
    `second_volume` files make a second disk. `initrd` (a maker) is the file
    the firmware offers through Load File 2: EDK2 by QEMU's -initrd on the
    "fw_cfg" route, U-Boot as a file of the boot volume that the Boot0001
    option names behind the initrd's vendor media node. U-Boot runs
    `commands` (in its own syntax) before it loads the image."""
    firmware: str
    route: str = "removable"
    options: str = ""
    files: tuple = ()
    devices: tuple = ()
    second_volume: tuple = ()
    commands: tuple = ()
    initrd: Optional[Callable] = None


@dataclass(frozen=True)
class Calls:
    """Every call of the image's `routine` during the boot, by the registers
    at its first instruction: `expected`(image, tree) gives one dict per
    call, in order, of values by name ("r0"-"r15", "mode": the CPSR's mode
    bits)."""
    routine: str
    expected: Callable


@dataclass(frozen=True)
class ShimAction:
    """The shim runs one of its own actions (shim.ACTION_*) on the image
    loaded at `at`, with `target` = that image's symbol and the parameter
    block's extra words (numbers, or At). The shim makes the report and ends
    it with shim=done, unless the action enters a raw kernel (relative to
    the cross build) loaded at `kernel_at`, which reports then."""
    at: int
    action: int
    target: str = "hyp_mode_prepare"
    extra: tuple = ()
    r1: int = 0
    r2: int = 0
    kernel: Optional[str] = None
    kernel_at: int = 0


@dataclass(frozen=True)
class At:
    """A running address, `offset` bytes past a symbol: of the image in its
    last copy (the moved one after a self-relocation, or where the move
    would put it), of the image where it was "loaded", or of the "shim"."""
    symbol: str
    of: str = "image"
    offset: int = 0


@dataclass(frozen=True)
class SizeWord:
    """Damage: the payload's size word replaced by `value`."""
    value: int


@dataclass(frozen=True)
class Shown:
    """An expected value that the firmware names on its serial console: the
    hexadecimal number in group 1 of the last line that matches `pattern`."""
    pattern: str


@dataclass(frozen=True)
class SerialInput:
    """Text the runner types on the serial line once a whole serial line
    (terminal escape sequences aside) matches `after`."""
    after: str
    text: str


@dataclass(frozen=True)
class Pause:
    """The boot waits at a serial line: the run ends at least `at_least` and
    less than `below` seconds (None: no bound) after the first serial line
    that matches `after`."""
    after: str
    at_least: float = 0.0
    below: Optional[float] = None


@dataclass(frozen=True)
class Scenario:
    """One boot and what it must show. Every scenario also fails on an
    exception it does not expect: from the first time the code where the
    image takes the machine over runs, QEMU may take only semihosting calls,
    hypervisor calls (the HYP stub's protocol) and, for an entry in user
    mode, the one SVC that asks for SVC mode; what ran before that point is
    the business of whatever ran it (a firmware takes its timer's
    interrupts). That point is the image's first byte when a boot loader,
    QEMU or the shim enters it there (also for a raw probe kernel), the
    routine that a shim action calls, and enter_decompressor on the firmware
    path (the hand-over the shim calls, and a boot by EFI firmware, whose
    boot services run with interrupts enabled until the EFI stub leaves
    them). Where the firmware chose the image's place, the runner finds the
    point by its page offset and its first instruction words."""
    name: str
    cpu: str
    boot: Union[KernelBoot, LoaderBoot, ShimBoot, ShimAction, HandoverBoot, UBootBoot, EfiApp]
    # Relative to the cross build: a boot image ("<name>.img" beside its ELF)
    # or a raw probe kernel ("<name>.bin").
    file: str = IMAGE
    build: str = "armv7_a"
    machine: str = "virt"
    memory: str = "1G"
    # Report keys and their exact values (At: a running address; Shown: one
    # the firmware's console names).
    expect: dict = field(default_factory=dict)
    # The probe must find the test device tree at r2 with every byte intact.
    tree_intact: bool = False
    exit_status: int = 0
    # What the placement test must find for this load, checked against the
    # image's ELF before booting: "relocates", "kernel_below_code" or
    # "kernel_above_heap".
    placement: Optional[str] = None
    damage: Union[str, SizeWord, None] = None
    halt: Optional[str] = None  # the exact halt message; the probe must not run
    console_starts: Optional[str] = None
    # A regular expression a whole line of the firmware's serial console must
    # match; the run ends with that line, and the kernel must not have run.
    serial_line: Optional[str] = None
    calls: Optional[Calls] = None
    # Lines the firmware's serial console must show, in this order, each a
    # whole line (terminal escape sequences aside), and lines it must not.
    messages: tuple = ()
    absent_messages: tuple = ()
    # When given, every line of the EFI stub ("EFI stub: ...") on the serial
    # console, in order: no other stub line may appear.
    stub_messages: Optional[tuple] = None
    # Processes that run beside QEMU (swtpm.Swtpm, for one), set up in the
    # run's work directory. Each has start(workdir), giving an object with `qemu_arguments` (a
    # list), facts() (a dict of key=value facts added to the probe's report
    # after QEMU has ended, under keys the probe does not use) and stop(),
    # which ends what it started by its PID; stop runs whatever happened.
    helpers: tuple = ()
    # A further check of the probe's report: gives a list of what is wrong.
    check: Optional[Callable] = None
    # A check of the run's work directory (the disks) after QEMU ended:
    # gives a list of what is wrong.
    after: Optional[Callable] = None
    # SerialInput texts, sent in order, each once its line has appeared.
    serial_input: tuple = ()
    pause: Optional[Pause] = None
    # Semihosting calls from user mode are served by QEMU (userspace=on).
    # Off for the image: QEMU has no "enter SVC" call, the shim serves it.
    userspace_semihosting: bool = False
    timeout: float = 10.0


def kernel_entry(r1, r2, load):
    """The kernel entry contract on the plain path, as the probe sees it."""
    return {"r0": 0, "r1": r1, "r2": r2, "mode": "svc", "irq_masked": 1, "fiq_masked": 1,
            "thumb": 0, "mmu": 0, "dcache": 0, "hash": "ok", "load": load}


def ram_start_of(address):
    return address & 0xF8000000


SCENARIOS = []


def add(scenario):
    if any(s.name == scenario.name for s in SCENARIOS):
        raise ValueError("two scenarios named " + scenario.name)
    SCENARIOS.append(scenario)


# The probe and the shim on their own: the tools the image tests rely on.
add(Scenario("tools_probe_by_qemu_loader", "cortex-a15", KernelBoot(), file=PROBE,
             expect={**kernel_entry(0xFFFFFFFF, KERNEL_DTB, KERNEL_LOAD), "abort_masked": 1,
                     "dtb": "yes", "midr": 0x414FC0F0, "ttbcr": 0}))
add(Scenario("tools_probe_detects_a_changed_byte", "cortex-a15", KernelBoot(), file=PROBE_2M,
             damage="probe_padding", expect={"hash": "bad", "size": 0x200000}, exit_status=1))
# The ARMv4-baseline probe on older cores: no bx, and no CP15 access the core
# lacks (the protection-unit core has no translation table registers).
INTEGRATOR = dict(machine="integratorcp", memory="128M", build="armv4_semihosting", file=PROBE)
add(Scenario("tools_probe_on_arm946", "arm946", KernelBoot(), **INTEGRATOR,
             expect={"r1": 0x113, "r2": 0x100, "load": 0x10000, "mode": "svc", "hash": "ok",
                     "midr": 0x41059461, "mpu_region7": 0, "mpu_access_d": 0}))
add(Scenario("tools_probe_on_sa1100", "sa1100", KernelBoot(), **INTEGRATOR,
             expect={"r1": 0x113, "load": 0x10000, "hash": "ok", "midr": 0x4401A11B, "ttbr0": 0}))
# The generic loader starts the core with IRQ, FIQ and asynchronous aborts
# masked, in SVC, or in HYP with the virtualization extensions.
LOADER_START = {"r0": 0, "r1": 0, "r2": 0, "load": 0x40100000, "irq_masked": 1, "fiq_masked": 1,
                "abort_masked": 1, "mmu": 0}
add(Scenario("tools_loader_starts_in_svc", "cortex-a15", LoaderBoot(0x40100000), file=PROBE,
             expect={**LOADER_START, "mode": "svc"}))
add(Scenario("tools_loader_starts_in_hyp", "cortex-a15", LoaderBoot(0x40100000), file=PROBE,
             machine=HYP_VIRT,
             expect={**LOADER_START, "mode": "hyp", "hsctlr": 0, "hyp_mmu": 0}))
for machine in ("virt", HYP_VIRT):
    hyp = machine != "virt"
    suffix = "_from_hyp" if hyp else ""
    add(Scenario("tools_shim_enters_svc" + suffix, "cortex-a7",
                 ShimBoot(0x40100000, 0x12345678, 0), file=PROBE, machine=machine,
                 expect={**kernel_entry(0x12345678, 0, 0x40100000), "midr": 0x410FC075, "dtb": "no"}))
    add(Scenario("tools_shim_enters_user" + suffix, "cortex-a15",
                 ShimBoot(0x40100000, 0x55, 0, cpsr=shim.CPSR_USER), file=PROBE, machine=machine,
                 userspace_semihosting=True,
                 expect={"r1": 0x55, "mode": "usr", "irq_masked": 0, "fiq_masked": 0, "hash": "ok"}))
add(Scenario("tools_shim_enters_hyp", "cortex-a15",
             ShimBoot(0x40100000, 7, 0, cpsr=shim.CPSR_HYP), file=PROBE,
             machine=HYP_VIRT, expect={"mode": "hyp", "r1": 7, "hcr": 0, "hvbar": 0}))
add(Scenario("tools_shim_passes_a_device_tree", "cortex-a15",
             ShimBoot(0x40100000, 0, TREE_AT, device_tree=RAM_TREE), file=PROBE,
             expect={"r2": 0x4F000000}, tree_intact=True))

# The plain path: the image with the probe kernel, entered at its first byte.
for cpu in ("cortex-a15", "cortex-a7"):
    tag = cpu.replace("cortex-", "")
    kernel = VIRT_RAM + 0x8000
    # QEMU's loader at RAM + 0x10000: a large kernel overlaps the image, a
    # small one ends below the code still needed.
    add(Scenario("plain_%s_qemu_loader_relocates" % tag, cpu, KernelBoot(), file=LARGE,
                 placement="relocates", expect={**kernel_entry(0xFFFFFFFF, KERNEL_DTB, kernel), "dtb": "yes"}))
    add(Scenario("plain_%s_qemu_loader_small_kernel" % tag, cpu, KernelBoot(),
                 placement="kernel_below_code", expect=kernel_entry(0xFFFFFFFF, KERNEL_DTB, kernel)))
    # A 128 MiB boundary + 0x8000: the kernel address is the load address.
    at = 0x48008000
    add(Scenario("plain_%s_shim_at_kernel_address_relocates" % tag, cpu, ShimBoot(at, 0x1234, 0), file=LARGE,
                 placement="relocates", expect={**kernel_entry(0x1234, 0, at), "dtb": "no"}))
    at = 0x48100000
    add(Scenario("plain_%s_shim_kernel_below_code" % tag, cpu, ShimBoot(at, 0x8E0, 0),
                 placement="kernel_below_code", expect=kernel_entry(0x8E0, 0, ram_start_of(at) + 0x8000)))
    add(Scenario("plain_%s_shim_device_tree" % tag, cpu, ShimBoot(at, 0xFFFFFFFF, TREE_AT, device_tree=RAM_TREE),
                 file=LARGE, placement="relocates", tree_intact=True,
                 expect=kernel_entry(0xFFFFFFFF, TREE_AT, ram_start_of(at) + 0x8000)))
    # r2 at memory that holds no device tree: the guess stands, r2 passes.
    add(Scenario("plain_%s_shim_not_a_device_tree" % tag, cpu, ShimBoot(at, 0x183, 0x4E000000),
                 file=LARGE, placement="relocates",
                 expect={**kernel_entry(0x183, 0x4E000000, ram_start_of(at) + 0x8000), "dtb": "no"}))
    add(Scenario("plain_%s_shim_user_mode_entry" % tag, cpu, ShimBoot(at, 0x25E, 0, cpsr=shim.CPSR_USER),
                 file=LARGE, placement="relocates", expect=kernel_entry(0x25E, 0, ram_start_of(at) + 0x8000)))
    # The test tree's only bank starts at 1.5 GiB, above the image at 1 GiB +
    # 1 MiB: the kernel goes above the image's heap and nothing moves.
    at = 0x40100000
    add(Scenario("plain_%s_shim_kernel_above_heap" % tag, cpu,
                 ShimBoot(at, 0, TREE_AT, device_tree=HIGH_TREE), file=LARGE, placement="kernel_above_heap",
                 tree_intact=True,
                 expect=kernel_entry(0, TREE_AT, HIGH_BANK + 0x8000)))

# Damaged payloads: the image with its console on semihosting stops with the
# message and never enters the kernel.
DAMAGE = {
    "magic": "Input is not in the XZ format (wrong magic bytes)",
    "data": "XZ-compressed data is corrupt",
    "check": "XZ-compressed data is corrupt",
    "check_type": "Input was encoded with settings that are not supported by this XZ decoder",
    "short_size_word": "XZ-compressed data is corrupt",
}
for damage, message in DAMAGE.items():
    add(Scenario("damaged_payload_" + damage, "cortex-a15", KernelBoot(), build="armv7_a_semihosting",
                 damage=damage, halt=message, file=LARGE))

# Damaged size words: where the kernel's end or the moved image would pass
# 4 GiB the road stops before it moves or unpacks anything (a size of 0
# leaves the decoder no room). With the image at a 128 MiB boundary +
# 0x8000 the kernel address is the load address; virt with 3 GiB has RAM up
# to 4 GiB, so the last row passes the end of RAM. The high tree's bank puts
# the kernel above the image's heap, where the placement test alone would
# not look at the size.
KERNEL_PAST_TOP = "Kernel size word passes the end of the address space"
MOVE_PAST_TOP = "No room below 4 GiB to move the image above the kernel"
at = 0x48008000
SIZE_WORDS = (
    ("kernel_ends_at_4gib", ShimBoot(at, 0, 0), 0x100000000 - at, "1G", KERNEL_PAST_TOP),
    ("all_ones", ShimBoot(at, 0, 0), 0xFFFFFFFF, "1G", KERNEL_PAST_TOP),
    ("kernel_above_heap_ends_at_4gib", ShimBoot(0x40100000, 0, TREE_AT, device_tree=HIGH_TREE),
     0x100000000 - (HIGH_BANK + 0x8000), "1G", KERNEL_PAST_TOP),
    ("move_passes_the_end_of_ram", ShimBoot(at, 0, 0), 0x100000000 - at - 0x1000, "3G", MOVE_PAST_TOP),
    ("zero", ShimBoot(at, 0, 0), 0, "1G", "XZ-compressed data is corrupt"),
)
for case, boot, size, memory, message in SIZE_WORDS:
    add(Scenario("damaged_size_word_" + case, "cortex-a15", boot, memory=memory, build="armv7_a_semihosting",
                 damage=SizeWord(size), halt=message))

# A device tree where the road would write makes it stop before the first
# write there; anywhere else the tree reaches the kernel intact. The small
# image at 0x48100000 stays in place above the kernel at 0x48008000 (section
# table at 0x48004000); the 2 MiB kernel at the load address 0x48008000
# makes the image move.
OVER_IMAGE = "Device tree overlaps the image's bss, stack or heap"
OVER_KERNEL = "Device tree overlaps the kernel or its section table"
OVER_DESTINATION = "Device tree overlaps the place the image moves to"
IN_PLACE, MOVING, KERNEL_AT = 0x48100000, 0x48008000, 0x48008000
TREE_PLACES = (
    ("at_image_end", IMAGE, IN_PLACE, At("image_end"), OVER_IMAGE),
    ("in_heap", IMAGE, IN_PLACE, At("stack_top", offset=0x8000), OVER_IMAGE),
    ("in_stack_of_moving_image", LARGE, MOVING, At("stack_top", "loaded", -0x800), OVER_IMAGE),
    ("in_kernel", IMAGE, IN_PLACE, KERNEL_AT + 0x1000, OVER_KERNEL),
    ("in_section_table", IMAGE, IN_PLACE, KERNEL_AT - 0x4000, OVER_KERNEL),
    ("in_moved_code", LARGE, MOVING, At("placement_check"), OVER_DESTINATION),
    ("in_moved_heap", LARGE, MOVING, At("stack_top", offset=0x8000), OVER_DESTINATION),
    ("below_section_table", IMAGE, IN_PLACE, KERNEL_AT - 0x8000, None),
    ("past_moved_heap", LARGE, MOVING, At("stack_top", offset=0x10000), None),
)
for case, file, load, tree_at, message in TREE_PLACES:
    tree = TestTree(tree_at)
    placement = "relocates" if load == MOVING else "kernel_below_code"
    # The placement premise needs the kernel address, also where the road stops.
    expect = {"load": KERNEL_AT}
    if message is None:
        expect = kernel_entry(0xFFFFFFFF, tree_at, KERNEL_AT)
    add(Scenario("device_tree_" + case, "cortex-a15", ShimBoot(load, 0xFFFFFFFF, tree_at, device_tree=tree),
                 file=file, build="armv7_a_semihosting", placement=placement, halt=message,
                 tree_intact=message is None, expect=expect))

add(Scenario("console_shows_progress", "cortex-a15", KernelBoot(), build="armv7_a_semihosting",
             console_starts="Uncompressing Vetra... done, booting the kernel.\n",
             expect=kernel_entry(0xFFFFFFFF, KERNEL_DTB, VIRT_RAM + 0x8000)))

# The RAM start from the boot loader's tree: the kernel goes 0x8000 above it.
# The shim's trees reach the image as written. With -dtb QEMU's own bank (all
# of RAM) holds every guess, so there only /chosen's usable range can move it.
at = 0x48100000  # the guess is 0x48000000
add(Scenario("ram_start_bank_past_2mib_boundary", "cortex-a15",
             ShimBoot(at, 0, TREE_AT, device_tree=TestTree(TREE_AT, 0x50100000, SHIM_AT - 0x50100000)),
             placement="kernel_above_heap", tree_intact=True,
             expect=kernel_entry(0, TREE_AT, 0x50208000)))
add(Scenario("ram_start_usable_range_in_guess_bank", "cortex-a7",
             ShimBoot(at, 0, TREE_AT, device_tree=TestTree(TREE_AT, usable_range=(0x58100000, 0x4000000))),
             placement="kernel_above_heap", tree_intact=True,
             expect=kernel_entry(0, TREE_AT, 0x58208000)))
add(Scenario("ram_start_qemu_dtb_usable_range", "cortex-a15",
             KernelBoot(device_tree=TestTree(usable_range=(0x50100000, 0x10000000))),
             placement="kernel_above_heap",
             expect={**kernel_entry(0xFFFFFFFF, KERNEL_DTB, 0x50208000), "dtb": "yes"}))
add(Scenario("ram_start_qemu_dtb_armv4", "arm926",
             KernelBoot(device_tree=TestTree(bank_start=0, bank_size=0x8000000, usable_range=(0x02100000, 0x1000000))),
             machine="integratorcp", memory="128M", build="armv4_semihosting",
             expect={"r0": 0, "r1": 0x113, "mode": "svc", "hash": "ok", "load": 0x02208000, "dtb": "yes",
                     "r2": 0x04000000}))  # where QEMU puts the tree with 128 MiB
# Not a tree: the image's own first bytes, and a sound tree at an address
# the device-tree library cannot read it from. Both give the guess.
add(Scenario("ram_start_r2_not_a_tree", "cortex-a15", ShimBoot(at, 0x8E0, at),
             placement="kernel_below_code", expect={**kernel_entry(0x8E0, at, ram_start_of(at) + 0x8000), "dtb": "no"}))
odd = TREE_AT + 2
add(Scenario("ram_start_tree_at_odd_address", "cortex-a7",
             ShimBoot(at, 0x8E0, odd, device_tree=TestTree(odd, HIGH_BANK, SHIM_AT - HIGH_BANK)),
             placement="kernel_below_code",
             expect={**kernel_entry(0x8E0, odd, ram_start_of(at) + 0x8000), "dtb": "no"}))

# The boots of every processor family of the processor table.
import cache_scenarios  # noqa: E402,F401
# Entry in HYP mode, and the HYP stub on its own.
import hyp_scenarios  # noqa: E402,F401
# The firmware path: the hand-over entry in each state UEFI firmware leaves.
import handover_scenarios  # noqa: E402,F401
# The image under real firmware: U-Boot's bootz and EDK2's boot manager.
import firmware_scenarios  # noqa: E402,F401
# The image as an EFI application of EDK2 and U-Boot.
import efi_scenarios  # noqa: E402,F401
# The RNG seed under EDK2 and U-Boot.
import efi_rng_scenarios  # noqa: E402,F401
# Graphics output under EDK2: the frame-buffer record and the display modes.
import efi_graphics_scenarios  # noqa: E402,F401
# The initial RAM disk and measured boot under real firmware.
import efi_measured_scenarios  # noqa: E402,F401
