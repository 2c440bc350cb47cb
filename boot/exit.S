@ The one way into the kernel: r0 = 0, r1 = machine id, r2 = device-tree
@ address, then the kernel address (r4, cache_off_bit clear).

	.syntax	unified
	.arm
	.section .text.vetra.exit.1jump, "ax"
	.global	jump_to_kernel
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
