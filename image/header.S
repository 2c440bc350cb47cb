@ The first 0x1000 bytes of the image: the boot header, laid over the start
@ of a DOS header, then the PE/COFF headers that let UEFI firmware load the
@ same file. Every size and address comes from the link layout.

	.section .vetra.header, "a"
	.arm
	.global	image_header
image_header:
	@ "MZ" as an instruction: r5 ^= 0x4d000 twice leaves r5 unchanged.
	.word	0xe2255a4d
	.word	0xe2255a4d
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry
	.word	0x016f2818		@ image_magic
	.word	0			@ image_start: runs wherever it is placed
	.word	image_end		@ bytes a boot loader must load
	.word	0x04030201		@ endian_word
	.word	0x45454545		@ extension_marker
	.word	extension_table		@ extension_table_offset
	.word	pe_header - image_header @ pe_header_offset, also the DOS header's e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.short	0x1c2			@ Machine: ARM and Thumb
	.short	(section_table_end - section_table) / 40
	.word	0			@ TimeDateStamp
	.word	0			@ PointerToSymbolTable
	.word	0			@ NumberOfSymbols
	.short	section_table - optional_header
	.short	0x306			@ executable, 32-bit, line numbers and debug stripped

optional_header:
	.short	0x10b			@ PE32
	.byte	2, 20			@ linker version
	.word	text_size		@ SizeOfCode
	.word	data_memory_size	@ SizeOfInitializedData
	.word	0			@ SizeOfUninitializedData
	.word	uefi_image_entry	@ AddressOfEntryPoint
	.word	text_start		@ BaseOfCode
	.word	data_start		@ BaseOfData
	.word	0			@ ImageBase
	.word	0x1000			@ SectionAlignment
	.word	0x200			@ FileAlignment
	.short	0, 0			@ operating-system version
	.short	3, 0			@ image version
	.short	0, 0			@ subsystem version
	.word	0			@ Win32VersionValue
	.word	image_memory_end	@ SizeOfImage
	.word	text_start		@ SizeOfHeaders
	.word	0			@ CheckSum
	.short	10			@ Subsystem: EFI application
	.short	0			@ DllCharacteristics
	.word	0, 0, 0, 0		@ stack and heap reserve and commit
	.word	0			@ LoaderFlags
	.word	(section_table - data_directories) / 8
data_directories:
	@ export, import, resource, exception, certificate, base relocation:
	@ all empty, the start-up code fixes its own GOT.
	.rept	6
	.word	0, 0
	.endr

section_table:
	.ascii	".text\0\0\0"
	.word	text_size		@ VirtualSize
	.word	text_start		@ VirtualAddress
	.word	text_size		@ SizeOfRawData
	.word	text_start		@ PointerToRawData
	.word	0, 0			@ relocations, line numbers
	.short	0, 0
	.word	0x60000020		@ code, execute, read

	.ascii	".data\0\0\0"
	.word	data_memory_size
	.word	data_start
	.word	data_file_size
	.word	data_start
	.word	0, 0
	.short	0, 0
	.word	0xc0000040		@ initialised data, read, write
section_table_end:
