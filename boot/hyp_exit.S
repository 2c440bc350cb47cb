@ HYP exit vectors: the image leaves for the kernel through these when the
@ kernel must start in HYP mode.  An HVC from SVC mode reaches
@ jump_to_kernel in HYP mode; an HVC made while still in HYP mode (the
@ firmware's HYP translation still on) first switches that off.

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm
	.section .text.vetra.exit.0vectors, "ax", %progbits

	.balign 32
	.global hyp_exit_vectors
	.type hyp_exit_vectors, %function
hyp_exit_vectors:
	b	.				@ reset
	b	.				@ undefined instruction
	b	hyp_mmu_off_then_jump		@ HVC in HYP mode
	b	.				@ prefetch abort
	b	.				@ data abort
	b	jump_to_kernel			@ hyp trap: HVC from SVC mode
	b	.				@ IRQ
	b	.				@ FIQ
	.size hyp_exit_vectors, . - hyp_exit_vectors

@ Takes r4 = kernel address, r7 = machine id, r8 = device-tree address.
	.global hyp_mmu_off_then_jump
	.type hyp_mmu_off_then_jump, %function
hyp_mmu_off_then_jump:
	mrc	p15, 4, r0, c1, c0, 0		@ HSCTLR: MMU and data cache off
	bic	r0, r0, #0x5
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	jump_to_kernel
	.size hyp_mmu_off_then_jump, . - hyp_mmu_off_then_jump
