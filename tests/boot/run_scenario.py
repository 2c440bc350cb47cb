#!/usr/bin/env python3
"""Runs one emulated-boot scenario of scenarios.py and compares what the probe
kernel reports (or the halt text the image shows) with its expectations.
Exit status 0 pass, 1 fail."""
import argparse
import os
import re
import struct
import sys
import tempfile
import zlib

import boot_image
import exceptions
import firmware
import qemu_run
import scenarios
import shim
import workfiles

SHIM, SHIM_ELF = "tests/shim/shim.bin", "tests/shim/shim.elf"
REPORT_LINE = re.compile(r"^([a-z0-9_]+)=(.*)$")


class Failure(Exception):
    pass


def parse_report(console):
    """The probe's key=value lines, in order; other console lines (the
    image's own messages) are not part of it."""
    report = {}
    for line in console.split("\n"):
        match = REPORT_LINE.match(line)
        if not match:
            continue
        key, value = match.groups()
        if key in report:
            raise Failure("the probe reported %s twice" % key)
        report[key] = value
    return report


def same(expected, actual):
    if isinstance(expected, int):
        try:
            return int(actual, 0) == expected
        except ValueError:
            return False
    return actual == expected


def shown(value):
    return "%#010x" % value if isinstance(value, int) else repr(value)


def device_tree_source(tree):
    usable = ""
    if tree.usable_range is not None:
        usable = "\n\t\tvetra,usable-memory-range = <0 %#x 0 %#x>;" % tree.usable_range
    return """/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "vetra test tree";
	chosen {
		bootargs = "vetra test tree";%s
	};
	memory@%x {
		device_type = "memory";
		reg = <0 %#x 0 %#x>;
	};
};
""" % (usable, tree.bank_start, tree.bank_start, tree.bank_size)


def compile_tree(tree, workdir):
    return workfiles.compile_tree(workdir, "tree", device_tree_source(tree))


def locate(scenario, targets):
    if scenario.build not in targets:
        raise Failure("no directory given for the cross build " + scenario.build)
    path = os.path.join(targets[scenario.build], scenario.file)
    if path.endswith(".img"):
        return path, path[:-len(".img")] + ".elf"
    return path, None


def load_address(scenario):
    """Where the image is loaded."""
    if isinstance(scenario.boot, scenarios.KernelBoot):
        return scenarios.ram_start(scenario.machine) + scenarios.KERNEL_OFFSET
    return scenario.boot.at


def check_placement(scenario, image):
    """The scenario's premise: the placement test finds what it claims, for
    this image's layout."""
    if scenario.placement is None:
        return
    load = load_address(scenario)
    kernel = scenario.expect["load"]
    relocates, above_heap, below_code = image.overlap(load, kernel)
    found = {"relocates": relocates, "kernel_above_heap": above_heap and not below_code,
             "kernel_below_code": below_code and not above_heap}
    if not found[scenario.placement]:
        raise Failure("premise broken: an image at %#x with the kernel at %#x (%#x bytes) is not a case of %s"
                      % (load, kernel, image.unpacked_size, scenario.placement))


def prepare_file(scenario, path, image, workdir):
    """The file to boot: the built one, or a damaged copy."""
    if scenario.damage is None:
        return path
    if isinstance(scenario.damage, scenarios.SizeWord):
        data = boot_image.with_size_word(image, scenario.damage.value)
    elif scenario.damage == "probe_padding":
        data = bytearray(open(path, "rb").read())
        data[len(data) // 2] ^= 0x04
    else:
        data = boot_image.damaged(image, scenario.damage)
    return workfiles.write(workdir, "damaged" + os.path.splitext(path)[1], data)


def shim_arguments(boot_file, at, shim_path, workdir, **parameters):
    """The file at `at` and a copy of the shim with these parameters, which
    QEMU starts."""
    with open(shim_path, "rb") as f:
        patched = workfiles.write(workdir, "shim.bin", shim.patched(f.read(), **parameters))
    return qemu_run.loader(boot_file, at) + qemu_run.loader(patched, scenarios.SHIM_AT, starts=True)


def tree_arguments(tree, workdir, at):
    """The compiled test tree loaded at `at`, and its bytes."""
    blob = compile_tree(tree, workdir)
    with open(blob, "rb") as f:
        return qemu_run.loader(blob, at), f.read()


def handover_parameters(boot, image, tree):
    """The shim calls enter_decompressor as the EFI stub does, with the
    firmware state the scenario names."""
    parameters = dict(target=boot.at + image.symbol("enter_decompressor"), r0=boot.kernel,
                      r1=boot.device_tree.at, r2=len(tree), cpsr=boot.cpsr)
    if boot.firmware_map is not None:
        parameters.update(action=shim.ACTION_FIRMWARE_MMU_ON,
                          extra=(boot.firmware_map.table, boot.firmware_map.control_bits,
                                 scenarios.VIRT_RAM, scenarios.VIRT_RAM_END))
    return parameters


def placed(scenario, image, value):
    """A number, or the running address an At names."""
    return running_address(scenario, image, {}, value) if isinstance(value, scenarios.At) else value


def qemu_arguments(scenario, boot_file, image, build_dir, workdir):
    shim_path = os.path.join(build_dir, SHIM)
    boot = scenario.boot
    on_firmware = isinstance(boot, (scenarios.UBootBoot, scenarios.EfiApp))
    args = qemu_run.machine_arguments(scenario.machine, scenario.cpu, scenario.memory,
                                      workdir if on_firmware else None, bool(scenario.serial_input))
    tree = None
    if isinstance(boot, scenarios.UBootBoot):
        args += firmware.uboot_arguments(boot_file, boot.at, boot.autoboot, workdir)
    elif isinstance(boot, scenarios.EfiApp):
        files = [(target, maker(workdir)) for target, maker in boot.files]
        if boot.second_volume:
            second = [(target, maker(workdir)) for target, maker in boot.second_volume]
            args += firmware.second_disk_arguments(workdir, second)
        initrd = boot.initrd(workdir) if boot.initrd else None
        if boot.firmware == "uboot":
            args += firmware.uboot_application_arguments(boot_file, workdir, boot.options, files, boot.commands,
                                                         boot.route, initrd)
        else:
            args += firmware.edk2_application_arguments(boot_file, workdir, boot.route, boot.options, files, initrd)
        args += list(boot.devices)
    elif isinstance(boot, scenarios.KernelBoot):
        args += ["-kernel", boot_file]
        if boot.device_tree is not None:
            args += ["-dtb", compile_tree(boot.device_tree, workdir)]
    elif isinstance(boot, scenarios.LoaderBoot):
        args += qemu_run.loader(boot_file, boot.at, starts=True)
    elif isinstance(boot, scenarios.ShimAction):
        if boot.kernel is not None:
            args += qemu_run.loader(os.path.join(build_dir, boot.kernel), boot.kernel_at)
        extra = [placed(scenario, image, word) for word in boot.extra]
        args += shim_arguments(boot_file, boot.at, shim_path, workdir, action=boot.action,
                               target=boot.at + image.symbol(boot.target), r1=boot.r1, r2=boot.r2, extra=extra)
    elif isinstance(boot, scenarios.HandoverBoot):
        tree_args, tree = tree_arguments(boot.device_tree, workdir, boot.device_tree.at)
        args += tree_args + shim_arguments(boot_file, boot.at, shim_path, workdir,
                                           **handover_parameters(boot, image, tree))
    else:
        if boot.device_tree is not None:
            tree_args, tree = tree_arguments(boot.device_tree, workdir, placed(scenario, image, boot.device_tree.at))
            args += tree_args
        args += shim_arguments(boot_file, boot.at, shim_path, workdir, target=boot.at, r1=boot.r1,
                               r2=placed(scenario, image, boot.r2), cpsr=boot.cpsr)
    return args, tree


def running_address(scenario, image, shim_symbols, at):
    """Where `at` is: in the shim, in the image where it was loaded, or in its
    last copy (the moved one after a self-relocation, or where the move
    would put it)."""
    if at.of == "shim":
        return scenarios.SHIM_AT + shim_symbols[at.symbol] + at.offset
    load = load_address(scenario)
    address = load + image.symbol(at.symbol) + at.offset
    if scenario.placement == "relocates" and at.of != "loaded":
        address += image.relocation_offset(load, scenario.expect["load"])
    return address


def shown_value(shown, serial):
    found = [re.fullmatch(shown.pattern, line) for line in qemu_run.serial_lines(serial)]
    found = [match for match in found if match]
    if not found:
        raise Failure("the serial console shows no line matching %r" % shown.pattern)
    return int(found[-1].group(1), 16)


def check_messages(scenario, serial):
    """The scenario's console lines in their order, and none of the absent ones."""
    lines = qemu_run.plain_lines(serial)
    position = 0
    for message in scenario.messages:
        try:
            position = lines.index(message, position) + 1
        except ValueError:
            raise Failure("the serial console does not show %r (in this order after the lines before it)" % message)
    shown = [message for message in scenario.absent_messages if message in lines]
    if shown:
        raise Failure("the serial console shows %r" % shown)
    if scenario.stub_messages is not None:
        stub_lines = tuple(line for line in lines if line.startswith(scenarios.STUB))
        if stub_lines != scenario.stub_messages:
            raise Failure("the stub's lines are %r, expected %r" % (stub_lines, scenario.stub_messages))


def check_pause(pause, outcome):
    if pause is None:
        return
    if pause.after not in outcome.seen:
        raise Failure("the serial console shows no line matching %r" % pause.after)
    waited = outcome.ended - outcome.seen[pause.after]
    if waited < pause.at_least or (pause.below is not None and waited >= pause.below):
        raise Failure("the boot went on %.1f s after %r, expected at least %.1f s%s" % (
            waited, pause.after, pause.at_least, "" if pause.below is None else " and less than %.1f s" % pause.below))


def evaluate(scenario, expect, outcome, tree, facts):
    console = outcome.console
    if outcome.timed_out:
        raise Failure("no result within %.0f s" % scenario.timeout)
    check_messages(scenario, outcome.serial)
    if scenario.serial_line is not None:
        if not outcome.serial_matched:
            raise Failure("the serial console shows no line matching %r" % scenario.serial_line)
        if parse_report(console):
            raise Failure("the kernel ran")
        return
    expect.update({key: shown_value(value, outcome.serial) for key, value in expect.items()
                   if isinstance(value, scenarios.Shown)})
    if scenario.halt is not None:
        if not outcome.halted:
            raise Failure("the image did not halt (QEMU exit status %s)" % outcome.exit_status)
        end = console.index(qemu_run.HALT_TAIL)
        start = console.rfind("\n\n", 0, end)
        message = console[start + 2:end] if start >= 0 else None
        if message != scenario.halt:
            raise Failure("halt message %r, expected %r" % (message, scenario.halt))
        if console[end + len(qemu_run.HALT_TAIL):]:
            raise Failure("output after the halt text")
        if parse_report(console):
            raise Failure("the kernel ran although the payload is damaged")
        return
    if outcome.halted:
        raise Failure("the image halted")
    if scenario.console_starts is not None and not console.startswith(scenario.console_starts):
        raise Failure("the console does not start with %r" % scenario.console_starts)
    report = parse_report(console)
    reporter = "shim" if isinstance(scenario.boot, scenarios.ShimAction) and scenario.boot.kernel is None else "probe"
    if list(report)[-1:] != [reporter] or report[reporter] != "done":
        raise Failure("the report does not end with %s=done" % reporter)
    clashing = sorted(set(facts) & set(report))
    if clashing:
        raise Failure("helpers report keys the probe reports too: %s" % ", ".join(clashing))
    report.update(facts)
    if scenario.tree_intact:
        expect.update({"dtb": "yes", "dtb_totalsize": len(tree), "dtb_crc": zlib.crc32(tree)})
    wrong = ["  %s: expected %s, got %s" % (key, shown(value), report.get(key, "(missing)"))
             for key, value in expect.items() if key not in report or not same(value, report[key])]
    if wrong:
        raise Failure("the report differs:\n" + "\n".join(wrong))
    problems = scenario.check(report) if scenario.check else []
    if problems:
        raise Failure("the report is wrong:\n" + "\n".join("  " + p for p in problems))
    if outcome.exit_status != scenario.exit_status:
        raise Failure("QEMU exit status %s, expected %d" % (outcome.exit_status, scenario.exit_status))
    check_pause(scenario.pause, outcome)


def check_uboot_range(scenario, boot_file, outcome):
    if not isinstance(scenario.boot, scenarios.UBootBoot) or scenario.serial_line is not None:
        return
    line = firmware.uboot_image_line(scenario.boot.at, os.path.getsize(boot_file))
    if not qemu_run.shows_line(outcome.serial, line):
        raise Failure("U-Boot's console shows no line matching %r" % line)


def entry_symbol(boot):
    """Where each kind of boot hands the machine to the image; None: its first byte."""
    if isinstance(boot, scenarios.ShimAction):
        return boot.target
    if isinstance(boot, (scenarios.HandoverBoot, scenarios.EfiApp)):
        return "enter_decompressor"
    return None


def exception_point(scenario, image, boot_file):
    """Where the scenario's exceptions start to count (see Scenario)."""
    symbol = entry_symbol(scenario.boot)
    offset = image.symbol(symbol) if symbol else 0
    if isinstance(scenario.boot, scenarios.EfiApp):  # the firmware chose the image's place
        with open(boot_file, "rb") as f:
            data = f.read()
        words = struct.unpack_from("<%dI" % exceptions.SIGNATURE_WORDS, data, offset)
        return exceptions.Point(page_offset=offset % exceptions.PAGE, words=words)
    return exceptions.Point(load_address(scenario) + offset)


def traced_routine(scenario, image):
    if scenario.calls is None:
        return None
    return load_address(scenario) + image.symbol(scenario.calls.routine)


def logged_calls(workdir, start):
    """Every logged call of the routine at `start`: r0-r15 and its mode (the
    CPSR's mode bits). The log holds the registers at every block start that
    the filter names, so only those with the routine's address count."""
    dumps = []
    for line in exceptions.read_log(workdir):
        registers = re.findall(r"\bR(\d\d)=([0-9a-f]{8})", line)
        if registers and registers[0][0] == "00":
            dumps.append({})
        if dumps:
            dumps[-1].update({"r%d" % int(n): int(v, 16) for n, v in registers})
            psr = re.search(r"\bPSR=([0-9a-f]{8})", line)
            if psr:
                dumps[-1]["mode"] = int(psr.group(1), 16) & 0x1F
    return [dump for dump in dumps if dump.get("r15") == start]


def check_exceptions(scenario, point, workdir):
    boot = scenario.boot
    user_entry = isinstance(boot, scenarios.ShimBoot) and boot.cpsr & 0x1F == shim.CPSR_USER
    # A boot that ends on a firmware's console line never reaches the image's
    # code, or not that point.
    problem = exceptions.check(point, workdir, user_entry, must_run=scenario.serial_line is None)
    if problem:
        raise Failure(problem)


def check_calls(scenario, image, tree, workdir):
    if scenario.calls is None:
        return
    expected = scenario.calls.expected(image, tree)
    found = logged_calls(workdir, traced_routine(scenario, image))
    if len(found) == len(expected) and all(call.get(key) == value for call, want in zip(found, expected)
                                           for key, value in want.items()):
        return
    keys = [key for key in expected[0]] if expected else []

    def listing(calls):
        return "\n".join("  " + " ".join("%s=%s" % (key, shown(call[key]) if key in call else "?") for key in keys)
                         for call in calls) or "  (none)"
    raise Failure("the calls of %s differ; found:\n%s\nexpected:\n%s"
                  % (scenario.calls.routine, listing(found), listing(expected)))


def run_with_helpers(scenario, args, workdir):
    """QEMU with the scenario's helpers beside it: started first, asked for
    their facts once QEMU has ended, then stopped."""
    started = []
    try:
        for helper in scenario.helpers:
            started.append(helper.start(workdir))
            args = args + started[-1].qemu_arguments
        outcome = qemu_run.run(args, workdir, scenario.timeout, scenario.userspace_semihosting,
                               scenario.serial_line, [(i.after, i.text) for i in scenario.serial_input],
                               [scenario.pause.after] if scenario.pause else [])
        facts = {}
        for helper in started:
            facts.update(helper.facts())
        return outcome, facts, args
    finally:
        for helper in started:
            helper.stop()


def run(scenario, targets):
    path, elf = locate(scenario, targets)
    image = boot_image.Image(path, elf) if elf else None
    if image:
        check_placement(scenario, image)
    build_dir = targets[scenario.build]
    shim_symbols = boot_image.vetra_image.symbols(os.path.join(build_dir, SHIM_ELF))
    expect = {key: running_address(scenario, image, shim_symbols, value) if isinstance(value, scenarios.At) else value
              for key, value in scenario.expect.items()}
    with tempfile.TemporaryDirectory(prefix="vetra-%s-" % scenario.name) as workdir:
        boot_file = prepare_file(scenario, path, image, workdir)
        args, tree = qemu_arguments(scenario, boot_file, image, build_dir, workdir)
        point = exception_point(scenario, image, boot_file)
        args += exceptions.arguments(point, workdir, traced_routine(scenario, image))
        outcome, facts, args = run_with_helpers(scenario, args, workdir)
        try:
            check_exceptions(scenario, point, workdir)
            evaluate(scenario, expect, outcome, tree, facts)
            problems = scenario.after(workdir) if scenario.after else []
            if problems:
                raise Failure("after the run:\n" + "\n".join("  " + p for p in problems))
            check_uboot_range(scenario, boot_file, outcome)
            check_calls(scenario, image, tree, workdir)
        except Failure:
            print("qemu-system-arm " + " ".join(args))
            print("--- console ---\n" + outcome.console)
            if outcome.serial:
                print("--- serial ---\n" + outcome.serial)
            print("--- qemu ---\n" + qemu_run.qemu_log(workdir))
            raise
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--list", action="store_true", help="print every scenario's name")
    parser.add_argument("--target", action="append", default=[], metavar="BUILD=DIR",
                        help="directory of a cross build, e.g. armv7_a=build/target-armv7-a")
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(s.name for s in scenarios.SCENARIOS))
        return 0
    by_name = {s.name: s for s in scenarios.SCENARIOS}
    if args.name not in by_name:
        parser.error("no scenario named %r" % args.name)
    targets = dict(t.split("=", 1) for t in args.target)
    try:
        return run(by_name[args.name], targets)
    except (Failure, KeyError, ValueError) as error:
        print("FAIL %s: %s" % (args.name, error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
