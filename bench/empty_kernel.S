@ Entry of the benchmark's near-empty kernel: the stack grows down from the
@ kernel's own first byte, into the room every boot leaves below it.
	.syntax	unified
	.arm
	.section .text.entry, "ax"
	.global	_start
_start:
	adr	r12, _start
	mov	sp, r12
	bl	empty_kernel_main
1:	b	1b
