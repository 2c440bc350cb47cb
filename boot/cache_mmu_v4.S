@ MMU families before ARMv7 (ARMv4 to ARMv6 and the FA526): switching
@ MMU and caches on through the flat section table, and off again.

	.syntax	unified
	.arm
	.section .text.vetra.enable, "ax"

@ ARMv6: alignment checks off and the unaligned access model on, then the
@ same steps as ARMv4.
	.global	mmu_v6_enable
	.type	mmu_v6_enable, %function
mmu_v6_enable:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0x2			@ A
	orr	r0, r0, #0x400000		@ U
	mcr	p15, 0, r0, c1, c0, 0
	.size	mmu_v6_enable, . - mmu_v6_enable
	@ falls through

	.global	mmu_v4_enable
	.type	mmu_v4_enable, %function
mmu_v4_enable:
	mov	r12, lr
	mov	r6, #0x1e			@ cacheable, bufferable
	bl	build_section_table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate the TLBs
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0x5000			@ I, RR
	orr	r0, r0, #0x30			@ should-be-one bits 4, 5
	bl	mmu_switch_on
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0
	mov	pc, r12
	.size	mmu_v4_enable, . - mmu_v4_enable

	.global	mmu_fa526_enable
	.type	mmu_fa526_enable, %function
mmu_fa526_enable:
	mov	r12, lr
	mov	r6, #0x1e
	bl	build_section_table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate I and D caches
	mcr	p15, 0, r0, c7, c10, 4
	mcr	p15, 0, r0, c8, c7, 0
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0x1000			@ I
	bl	mmu_switch_on
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0
	mov	pc, r12
	.size	mmu_fa526_enable, . - mmu_fa526_enable

	.section .text.vetra.cache, "ax"

@ MMU, data cache and write buffer off; nothing is written back, the
@ caller has flushed already. The instruction cache stays on.
	.global	mmu_v4_disable
	.type	mmu_v4_disable, %function
mmu_v4_disable:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0xd
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0
	mcr	p15, 0, r0, c8, c7, 0
	mov	pc, lr
	.size	mmu_v4_disable, . - mmu_v4_disable
