"""The test boot loader's parameter block (see tests/shim/shim.S): patched
into a copy of shim.bin per scenario."""
import struct

MAGIC_OFFSET = 0x04
MAGIC = b"VSHM"
ACTION_ENTER = 0
# tests/shim/hyp_calls.S: on a routine of the image's HYP stub.
ACTION_HYP_CALLS = 1
ACTION_HYP_PREPARE_IN_SVC = 2
ACTION_HYP_EXIT_MMU_ON = 3

# Field offsets from the shim's first byte.
ACTION, TARGET, R0, R1, R2, CPSR = 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C
EXTRA, EXTRA_WORDS = 0x20, 8

CPSR_SVC = 0x1D3  # SVC, IRQ and FIQ masked
CPSR_USER = 0x10
CPSR_HYP = 0x1DA  # HYP, IRQ, FIQ and asynchronous aborts masked


def patched(shim_bytes, target, r1, r2, cpsr=CPSR_SVC, r0=0, action=ACTION_ENTER, extra=()):
    """A copy of shim.bin that performs `action` with these values."""
    image = bytearray(shim_bytes)
    if image[MAGIC_OFFSET:MAGIC_OFFSET + 4] != MAGIC:
        raise ValueError("not a shim binary: no parameter block")
    if len(extra) > EXTRA_WORDS:
        raise ValueError("at most %d extra words" % EXTRA_WORDS)
    for offset, value in ((ACTION, action), (TARGET, target), (R0, r0), (R1, r1), (R2, r2), (CPSR, cpsr)):
        struct.pack_into("<I", image, offset, value & 0xFFFFFFFF)
    for i, value in enumerate(extra):
        struct.pack_into("<I", image, EXTRA + 4 * i, value & 0xFFFFFFFF)
    return bytes(image)
