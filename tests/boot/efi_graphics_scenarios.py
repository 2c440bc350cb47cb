"""The frame buffer under EDK2. QEMU's ramfb device gives EDK2's Graphics
Output three modes, all blue-green-red with a line of 4 bytes per pixel:
640x480 (mode 0), 800x600 (mode 1, in force at start) and 1024x768 (mode
2). The probe reports the frame-buffer record a kernel finds; "video=efifb:"
requests change the mode and with it the record, "list" shows the modes and
waits for a key typed on the serial line or 10 seconds. virtio-gpu-pci's
adapter has only a Blt-only mode, so it has no frame buffer to describe, as
with no graphics device at all: then there is no record and no message."""
import re

from efi_scenarios import BOOTING, EXITING, FIRMWARE_TREE, efi_kernel_entry, entering, firmware_path_problems, number
from scenarios import EFI_TIMEOUT, STUB, VIRT_RAM, VIRT_RAM_END, EfiApp, Pause, Scenario, SerialInput, add

RAMFB = ("-device", "ramfb")
VIRTIO_GPU = ("-device", "virtio-gpu-pci")
RAMFB_MODES = ((640, 480), (800, 600), (1024, 768))
RAMFB_START_MODE = 1
FRAMEBUFFER_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"
LIST_WAIT = 10.0  # seconds
# What the runner may take to see a line after it is printed.
SEEING_A_LINE = 0.5

PROMPT = "Press any key to continue (or wait 10 seconds)"
PROMPT_LINE = re.escape(PROMPT)
LEGEND = ("  * = current mode", "  - = unusable mode")
MODE_ERRORS = tuple(STUB + "ERROR: " + text for text in (
    "Requested mode is invalid", "Couldn't get mode information", "Invalid PixelFormat",
    "Couldn't find requested mode", "Failed to set requested mode", "Unable to read key, continuing in 10 seconds"))
MODE_LIST = (("Available graphics modes are 0-%d" % (len(RAMFB_MODES) - 1),) + LEGEND +
             tuple("Mode %3d %s : Resolution %dx%d-bgr" % (number, "*" if number == RAMFB_START_MODE else " ", w, h)
                   for number, (w, h) in enumerate(RAMFB_MODES)) + ("", PROMPT))
# Before the graphics step, and after it.
BEFORE, AFTER = (BOOTING, entering("SVC")), (FIRMWARE_TREE, EXITING)


def framebuffer_record(width, height):
    """The record of a blue-green-red mode of ramfb, whose lines hold
    exactly the width's pixels."""
    line = width * 4
    return {"fb_display_type": 0x70, "fb_width": width, "fb_height": height, "fb_bits_per_pixel": 32,
            "fb_bytes_per_line": line, "fb_byte_size": line * height, "fb_red_width": 8, "fb_red_shift": 16,
            "fb_green_width": 8, "fb_green_shift": 8, "fb_blue_width": 8, "fb_blue_shift": 0, "fb_spare_width": 8,
            "fb_spare_shift": 24, "fb_buffer_count": 1, "fb_info_flags": 1, "fb_unnamed_bytes": "zero"}


def framebuffer_in_ram(report):
    """The firmware path's rules, and a frame buffer that lies in RAM."""
    problems = firmware_path_problems(report)
    base, size = number(report, "fb_base"), number(report, "fb_byte_size")
    if not (VIRT_RAM <= base and base + size <= VIRT_RAM_END):
        problems.append("the frame buffer %#x-%#x is not in RAM" % (base, base + size))
    return problems


def no_framebuffer(report):
    """The firmware path's rules, and no record among the tables."""
    problems = firmware_path_problems(report)
    if FRAMEBUFFER_GUID in report.values() or any(key.startswith("fb_") for key in report):
        problems.append("a frame-buffer record was published")
    return problems


def graphics(name, options, mode, messages=(), devices=RAMFB, **more):
    """A boot by QEMU's loader with these options, whose record describes
    ramfb's mode `mode` after the graphics step printed `messages`."""
    add(Scenario(name, "cortex-a15", EfiApp("edk2", "fw_cfg", options, devices=devices),
                 expect={**efi_kernel_entry(), **framebuffer_record(*RAMFB_MODES[mode])}, check=framebuffer_in_ram,
                 messages=BEFORE + tuple(messages) + AFTER, timeout=EFI_TIMEOUT,
                 absent_messages=tuple(m for m in MODE_ERRORS if m not in messages), **more))


# The mode in force at start; a mode by resolution, by number, the largest;
# a number ramfb does not have, which leaves the mode as it was.
graphics("efi_edk2_ramfb_describes_the_mode_in_force", "", RAMFB_START_MODE)
graphics("efi_edk2_ramfb_resolution_request_sets_the_mode", "video=efifb:1024x768", 2)
graphics("efi_edk2_ramfb_mode_request_sets_the_mode", "video=efifb:mode=0", 0)
graphics("efi_edk2_ramfb_auto_sets_the_largest_mode", "video=efifb:auto", 2)
graphics("efi_edk2_ramfb_invalid_mode_keeps_the_mode", "video=efifb:mode=3", RAMFB_START_MODE,
         (STUB + "ERROR: Requested mode is invalid",))

# The mode list: it goes on at a key typed at the prompt, well before the
# 10 seconds are up, or once they are.
graphics("efi_edk2_ramfb_list_goes_on_at_a_key", "video=efifb:list", RAMFB_START_MODE, MODE_LIST,
         serial_input=(SerialInput(PROMPT_LINE, "k"),), pause=Pause(PROMPT_LINE, below=LIST_WAIT - SEEING_A_LINE))
graphics("efi_edk2_ramfb_list_goes_on_after_10_seconds", "video=efifb:list", RAMFB_START_MODE, MODE_LIST,
         pause=Pause(PROMPT_LINE, at_least=LIST_WAIT - SEEING_A_LINE))

# No adapter with a frame buffer: not even a request prints anything.
for name, devices in (("efi_edk2_virtio_gpu_has_no_frame_buffer", VIRTIO_GPU),
                      ("efi_edk2_no_graphics_no_frame_buffer", ())):
    add(Scenario(name, "cortex-a15", EfiApp("edk2", "fw_cfg", "video=efifb:list", devices=devices),
                 expect=efi_kernel_entry(), check=no_framebuffer, messages=BEFORE + AFTER,
                 absent_messages=MODE_ERRORS + LEGEND + (PROMPT,), timeout=EFI_TIMEOUT))
