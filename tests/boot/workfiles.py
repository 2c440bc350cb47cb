"""Files a run makes in its work directory: bytes or text written under a
name, device trees compiled by dtc, and the makers that scenarios name for
a boot volume (each writes its file into the run's work directory and
gives its path)."""
import os
import subprocess


def write(workdir, name, data):
    """`data` (text, or bytes) as the file `name` of the work directory; its path."""
    path = os.path.join(workdir, name)
    with open(path, "w" if isinstance(data, str) else "wb") as f:
        f.write(data)
    return path


def compile_tree(workdir, name, source):
    """The device-tree source compiled by dtc into <name>.dtb; its path."""
    dts = write(workdir, name + ".dts", source)
    dtb = os.path.join(workdir, name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], check=True)
    return dtb


def file_of(name, data):
    """A maker of the file `name` holding `data`."""
    return lambda workdir: write(workdir, name, data)


def compiled_tree(name, source):
    """A maker of the device tree compiled from `source`."""
    return lambda workdir: compile_tree(workdir, name, source)


def truncated(maker, keep):
    """A maker of the first `keep` bytes of what `maker` makes."""
    def make(workdir):
        path = maker(workdir)
        with open(path, "rb") as f:
            data = f.read()
        return write(workdir, os.path.basename(path), data[:keep])
    return make
