@ Enters a boot image at 0x41000000 in user mode, with r1 = 0x12345678 and
@ r2 = 0. QEMU's semihosting has no call that leaves user mode, so the SVC
@ vector stands in for the debugger: it returns to the caller in SVC mode.
	.syntax	unified
	.arm
	.text
	.global	_start
_start:
	adr	r0, vectors
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	ldr	r1, =0x12345678
	mov	r2, #0
	ldr	r3, =0x41000000
	msr	cpsr_c, #0xd0			@ user mode, IRQ and FIQ masked
	mov	pc, r3
	.ltorg

	.balign	32
vectors:
	b	.
	b	.
	mov	pc, lr				@ SVC: go on after the call, in SVC mode
	b	.
	b	.
	b	.
	b	.
	b	.
