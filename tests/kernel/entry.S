@ Entry of the test kernel: the stack grows down from the kernel's own
@ first byte, into the room below the kernel address.
	.syntax	unified
	.arm
	.section .text.entry, "ax"
	.global	_start
_start:
	mrs	r3, cpsr
	adr	r12, _start
	mov	sp, r12
	bl	kernel_main
1:	b	1b

@ A fill whose every word is known, so that a wrong byte anywhere in it is
@ seen, and the kernel is large enough to overlap an image loaded 32 KiB
@ above it.
	.section .rodata.fill, "a"
	.balign	4
	.global	fill_start, fill_end
fill_start:
	.set	i, 0
	.rept	16384
	.word	(i * 0x9e3779b9) & 0xffffffff
	.set	i, i + 1
	.endr
fill_end:
