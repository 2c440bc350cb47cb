@ The extension table for boot loaders: one "RVQT" record, then the end of
@ the list. VETRA_KERNEL_BSS comes from the kernel build.

	.section .vetra.extension, "a"
record:
	.word	(record_end - record) / 4	@ length in words, this one included
	.ascii	"RVQT"
	.word	payload_size_word	@ file offset of the size word
	.global	kernel_bss_size
kernel_bss_size:
	.word	VETRA_KERNEL_BSS	@ the kernel's zero-initialised size
	.word	0x8000			@ kernel_ram_offset
	.word	0x10000			@ heap_size
record_end:
	.word	0			@ end of the list
