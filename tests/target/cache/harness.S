@ Bare-metal harness of the CP15 trace: loads the registers that the cache
@ routines take from harness_case (written by the debugger), fills the
@ registers they must keep with known values, and calls the routine. A
@ core that starts in HYP mode first drops to SVC mode, where the road
@ runs the routines, unless the case asks to stay in HYP mode, as the
@ hand-over does under a firmware's HYP MMU.

	.syntax	unified
	.arm
	.section .text.harness, "ax"

	.global	harness_entry
	.type	harness_entry, %function
harness_entry:
	mrs	r0, cpsr
	and	r1, r0, #0x1f
	cmp	r1, #0x1a
	bne	1f
	ldr	r12, =harness_case
	ldr	r2, [r12, #16]
	cmp	r2, #0
	bne	1f
	.arch	armv7-a
	.arch_extension virt
	bic	r0, r0, #0x1f
	orr	r0, r0, #0xd3
	msr	spsr_cxsf, r0			@ SPSR_hyp: SVC, IRQ and FIQ masked
	adr	r0, 1f
	msr	ELR_hyp, r0
	eret
	.arch	armv4
1:	ldr	r12, =harness_case
	ldr	r0, [r12, #4]
	ldr	r1, [r12, #8]
	ldr	r4, [r12, #12]
	mov	r11, r1
	ldr	r5, =0x55555555
	ldr	r6, =0x66666666
	ldr	r7, =0x77777777
	ldr	r8, =0x88888888
	ldr	r10, =0xaaaaaaaa
	ldr	sp, =0x5ca1ab1e
	mrc	p15, 0, r9, c0, c0, 0
	ldr	r12, [r12]
	mov	lr, pc
	mov	pc, r12
	.global	harness_done
harness_done:
	b	harness_done
	.ltorg
	.size	harness_entry, . - harness_entry

	.data
	.balign	4
	@ routine, r0 (start), r1 and r11 (end), r4 (kernel address word),
	@ then 1 to stay in HYP mode
	.global	harness_case
harness_case:
	.word	cpu_cache_sync, 0, 0, 0, 0
