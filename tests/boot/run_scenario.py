#!/usr/bin/env python3
"""Runs one emulated-boot scenario of scenarios.py and compares what the probe
kernel reports (or the halt text the image shows) with its expectations.
Exit status 0 pass, 1 fail."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zlib

import boot_image
import qemu_run
import scenarios
import shim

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
    return """/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "vetra test tree";
	chosen {
		bootargs = "vetra test tree";
	};
	memory@%x {
		device_type = "memory";
		reg = <0 %#x 0 %#x>;
	};
};
""" % (tree.bank_start, tree.bank_start, tree.bank_size)


def compile_tree(tree, workdir):
    source, blob = os.path.join(workdir, "tree.dts"), os.path.join(workdir, "tree.dtb")
    with open(source, "w") as f:
        f.write(device_tree_source(tree))
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", blob, source], check=True)
    return blob


def locate(scenario, targets):
    if scenario.build not in targets:
        raise Failure("no directory given for the cross build " + scenario.build)
    path = os.path.join(targets[scenario.build], scenario.file)
    if path.endswith(".img"):
        return path, path[:-len(".img")] + ".elf"
    return path, None


def load_address(boot):
    return scenarios.KERNEL_LOAD if isinstance(boot, scenarios.KernelBoot) else boot.at


def check_placement(scenario, image):
    """The scenario's premise: the placement test finds what it claims, for
    this image's layout."""
    if scenario.placement is None:
        return
    load = load_address(scenario.boot)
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
    if scenario.damage == "probe_padding":
        data = bytearray(open(path, "rb").read())
        data[len(data) // 2] ^= 0x04
    else:
        data = boot_image.damaged(image, scenario.damage)
    copy = os.path.join(workdir, "damaged" + os.path.splitext(path)[1])
    with open(copy, "wb") as f:
        f.write(data)
    return copy


def qemu_arguments(scenario, boot_file, shim_path, workdir):
    args = qemu_run.machine_arguments(scenario.machine, scenario.cpu, scenario.memory)
    boot = scenario.boot
    tree = None
    if isinstance(boot, scenarios.KernelBoot):
        args += ["-kernel", boot_file]
    elif isinstance(boot, scenarios.LoaderBoot):
        args += ["-device", "loader,file=%s,addr=%#x,cpu-num=0" % (boot_file, boot.at)]
    else:
        if boot.device_tree is not None:
            tree = open(compile_tree(boot.device_tree, workdir), "rb").read()
            args += ["-device", "loader,file=%s,addr=%#x" % (os.path.join(workdir, "tree.dtb"), boot.device_tree.at)]
        patched = os.path.join(workdir, "shim.bin")
        with open(patched, "wb") as f:
            f.write(shim.patched(open(shim_path, "rb").read(), boot.at, boot.r1, boot.r2, boot.cpsr))
        args += ["-device", "loader,file=%s,addr=%#x" % (boot_file, boot.at),
                 "-device", "loader,file=%s,addr=%#x,cpu-num=0" % (patched, scenarios.SHIM_AT)]
    return args, tree


def evaluate(scenario, outcome, tree):
    console = outcome.console
    if outcome.timed_out:
        raise Failure("no result within %.0f s" % scenario.timeout)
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
    if list(report)[-1:] != ["probe"] or report["probe"] != "done":
        raise Failure("the probe's report does not end with probe=done")
    expect = dict(scenario.expect)
    if scenario.tree_intact:
        expect.update({"dtb": "yes", "dtb_totalsize": len(tree), "dtb_crc": zlib.crc32(tree)})
    wrong = ["  %s: expected %s, got %s" % (key, shown(value), report.get(key, "(missing)"))
             for key, value in expect.items() if key not in report or not same(value, report[key])]
    if wrong:
        raise Failure("the probe's report differs:\n" + "\n".join(wrong))
    if outcome.exit_status != scenario.exit_status:
        raise Failure("QEMU exit status %s, expected %d" % (outcome.exit_status, scenario.exit_status))


def run(scenario, targets):
    path, elf = locate(scenario, targets)
    image = boot_image.Image(path, elf) if elf else None
    if image:
        check_placement(scenario, image)
    shim_path = os.path.join(targets[scenario.build], "tests/shim/shim.bin")
    with tempfile.TemporaryDirectory(prefix="vetra-%s-" % scenario.name) as workdir:
        boot_file = prepare_file(scenario, path, image, workdir)
        args, tree = qemu_arguments(scenario, boot_file, shim_path, workdir)
        outcome = qemu_run.run(args, workdir, scenario.timeout, scenario.userspace_semihosting)
        try:
            evaluate(scenario, outcome, tree)
        except Failure:
            print("qemu-system-arm " + " ".join(args))
            print("--- console ---\n" + outcome.console)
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
