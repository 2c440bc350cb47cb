/* The boot image's memory picture, which is also its file: link base 0, the
 * headers at 0, .text from 0x1000, .data on the next 4 KiB boundary, the
 * stored data ending on a 512-byte boundary. File offset = address = RVA. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_header)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.vetra.header))
	}

	. = 0x1000;
	.text : {
		text_start = .;
		KEEP(*(.text.vetra.road))
		KEEP(*(.text.vetra.cache))
		KEEP(*(SORT_BY_NAME(.text.vetra.cache.*)))
		KEEP(*(SORT_BY_NAME(.text.vetra.exit.*)))
		exit_code_end = .;
		KEEP(*(.text.vetra.handover))
		KEEP(*(.text.vetra.enable))
		*(.text.vetra.hyp)
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
		. = ALIGN(4);
		extension_table = .;
		KEEP(*(.vetra.extension))
		*(.rodata .rodata.*)
		payload_start = .;
		KEEP(*(.vetra.payload))
		payload_end = .;
		. = ALIGN(0x1000);
		text_end = .;
	}

	.data : {
		data_start = .;
		GOT = .;
		*(.got.plt) *(.igot.plt) *(.got) *(.igot)
		GOT_end = .;
		*(.data .data.*)
		. = ALIGN(512);
	}
	image_end = .;

	.bss (NOLOAD) : {
		decompressor_bss = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		decompressor_bss_end = .;
	}

	.stack (NOLOAD) : {
		. += 0x1000;
		stack_top = .;
	}

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
		*(.gnu.hash) *(.rel.dyn) *(.comment) *(.note*)
	}

	/* Values of the boot header and the PE/COFF header. */
	payload_size_word = payload_end - 4;
	text_size = text_end - text_start;
	/* The image's memory reaches over the 64 KiB heap above the stack, so
	 * that a PE/COFF loader gives the image the heap along with the rest;
	 * a boot loader on the plain path learns its size from the extension
	 * record. It ends on the section alignment, as SizeOfImage must. */
	heap_end = stack_top + 0x10000;
	data_memory_size = ALIGN(heap_end - data_start, 0x1000);
	image_memory_end = data_start + data_memory_size;
	data_file_size = image_end - data_start;
}

ASSERT(boot_entry == 0x1000, "boot_entry must be the first instruction of .text at 0x1000")
ASSERT(text_start == 0x1000, ".text must start at 0x1000")
ASSERT(SIZEOF(.head) <= 0x1000, "the headers must end before .text")
ASSERT(data_start == text_end, ".data must follow .text directly")
ASSERT(data_start % 0x1000 == 0, ".data must start on a 4 KiB boundary")
ASSERT(image_end % 512 == 0, "the stored data must end on a 512-byte boundary")
ASSERT(image_end % 16 == 0, "bss must start 16-byte aligned")
ASSERT(decompressor_bss == image_end, "bss must start at the image end")
ASSERT(GOT == data_start, "the GOT must open .data")
ASSERT(payload_end - payload_start > 4, "the payload needs an XZ stream and its size word")
ASSERT(exit_code_end - placement_check <= relocation_gap - 256,
       "relocation_gap no longer covers the code from placement_check to the end of the exit code")
ASSERT(relocation_gap % 256 == 0, "relocation_gap must be a multiple of 256")
ASSERT(stack_top - decompressor_bss_end == stack_size, "the stack must be the stack_size that the start-up road checks")
