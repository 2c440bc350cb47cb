/* The shim runs where QEMU's loader puts it; its parameter block sits at
 * fixed offsets from the first byte. */
ENTRY(shim_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.shim)) }
	/DISCARD/ : { *(.data .data.* .bss .bss.* .ARM.attributes) }
}
