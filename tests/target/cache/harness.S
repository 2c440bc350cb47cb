@ Bare-metal harness of the CP15 trace: loads the registers that the cache
@ routines take from harness_case (written by the debugger), fills the
@ registers they must keep with known values, and calls the routine.

	.syntax	unified
	.arm
	.section .text.harness, "ax"

	.global	harness_entry
	.type	harness_entry, %function
harness_entry:
	ldr	r12, =harness_case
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
	@ routine, r0 (start), r1 and r11 (end), r4 (kernel address word)
	.global	harness_case
harness_case:
	.word	cpu_cache_sync, 0, 0, 0
