/* The probe runs wherever it is placed: linked at 0, reached relative to
 * the program counter only. Its stack lies in the zero-initialised area
 * just past the end of the file. */
ENTRY(probe_entry)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.probe.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	/DISCARD/ : { *(.data .data.* .bss .bss.* .got .got.* .ARM.exidx* .comment) }
	ASSERT(SIZEOF(.text) > 0, "probe without code")
}
