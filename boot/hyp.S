@ HYP-mode preparation at entry. Changes only r4, r7 and the flags: the road
@ calls it before those registers take their roles.

	.syntax	unified
	.arm
	.section .text.vetra.hyp, "ax"
	.global	hyp_mode_prepare
@ r4 = the mode bits of the running processor.
hyp_mode_prepare:
	mrs	r4, cpsr
	and	r4, r4, #0x1f
	mov	pc, lr
