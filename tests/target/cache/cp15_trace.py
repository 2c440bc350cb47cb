"""Runs one cache routine in the harness under qemu-system-arm and returns
what cp15_trace_gdb.py recorded."""
import json
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def machine(cpu):
    if cpu == "cortex-r5":
        return ["-M", "none", "-m", "64M"]
    return ["-M", "integratorcp", "-audiodev", "none,id=snd0"]


def run(elf, cpu, routine, timeout=120, **case):
    with tempfile.TemporaryDirectory() as tmp:
        case = dict(case, routine=routine, out=os.path.join(tmp, "result.json"))
        qemu = " ".join(["exec qemu-system-arm", *machine(cpu), "-cpu", cpu, "-display none",
                         "-serial none -monitor none -nic none -S -gdb stdio",
                         f"-device loader,file={elf},cpu-num=0"])
        proc = subprocess.run(
            ["timeout", str(timeout), "gdb-multiarch", "-nx", "-batch",
             "-ex", "set pagination off", "-ex", "set breakpoint always-inserted on", "-ex", f"file {elf}", "-ex", f"target remote | {qemu}",
             "-ex", f"source {os.path.join(HERE, 'cp15_trace_gdb.py')}", "-ex", "kill"],
            env=dict(os.environ, CP15_CASE=json.dumps(case)), capture_output=True, text=True)
        if not os.path.exists(case["out"]):
            raise RuntimeError(f"trace of {routine} on {cpu} failed:\n{proc.stdout}\n{proc.stderr}")
        with open(case["out"]) as f:
            return json.load(f)


def cp15(result):
    """The trace as (op, coordinates or None, value or None) tuples."""
    return [(t["op"], t.get("cp"), t.get("value")) for t in result["trace"]]
