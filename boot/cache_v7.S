@ ARMv7 (and every processor of the CPUID scheme): caches on, with the MMU
@ over the flat section table when the processor has a VMSA; maintenance by
@ address over the range; barriers through CP15, which CP15BEN (SCTLR bit 5,
@ HSCTLR bit 5 in HYP mode) must allow, so both the enable and the flush
@ routine set it first.

	.syntax	unified
	.arm
	.arch	armv7-a
	.section .text.vetra.enable, "ax"

@ Sets CP15BEN when it is clear, followed by an instruction barrier so that
@ the CP15 barriers after it are allowed: in SCTLR, or in HSCTLR when the
@ routine runs in HYP mode (the hand-over under a firmware's HYP MMU), whose
@ own bit governs the barriers there. The ISB instruction needs no CP15BEN
@ but is undefined on the ARMv6 cores of the CPUID scheme, which have no
@ CP15BEN either: where ID_ISAR4 says the barrier instructions are absent,
@ the CP15 form serves. Leaves the control register's value in \reg;
@ changes \tmp and \mode.
	.macro	cp15_barriers_on reg, tmp, mode
	mrs	\mode, cpsr
	and	\mode, \mode, #0x1f
	cmp	\mode, #0x1a
	mrceq	p15, 4, \reg, c1, c0, 0		@ HSCTLR
	mrcne	p15, 0, \reg, c1, c0, 0		@ SCTLR
	tst	\reg, #0x20
	bne	.Lcp15ben_set\@
	orr	\reg, \reg, #0x20
	cmp	\mode, #0x1a
	mcreq	p15, 4, \reg, c1, c0, 0
	mcrne	p15, 0, \reg, c1, c0, 0
	mrc	p15, 0, \tmp, c0, c2, 4		@ ID_ISAR4
	tst	\tmp, #0xf0000			@ barrier instructions
	beq	.Lcp15_isb\@
	isb
	b	.Lcp15ben_set\@
.Lcp15_isb\@:
	mov	\tmp, #0
	mcr	p15, 0, \tmp, c7, c5, 4		@ CP15ISB
.Lcp15ben_set\@:
	.endm

	.global	mmu_v7_enable
	.type	mmu_v7_enable, %function
mmu_v7_enable:
	cp15_barriers_on r0, r1, r2
	mov	r12, lr
	bic	r11, r0, #0x10000000		@ TRE
	bic	r11, r11, #0x2			@ A
	orr	r11, r11, #0x5000		@ I, RR
	orr	r11, r11, #0x3c			@ C, bits 3-5
	orr	r11, r11, #0x400000		@ U
	mrc	p15, 0, r0, c0, c1, 4		@ ID_MMFR0
	tst	r0, #0xf			@ VMSA
	beq	2f
	orr	r11, r11, #1			@ M
	mov	r6, #0x0e			@ cacheable, bufferable, executable
	bl	build_section_table
2:	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ DSB
	tst	r11, #1
	beq	3f
	mcr	p15, 0, r0, c8, c7, 0		@ TLBIALL
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0
	mvn	r0, #2				@ domain 0 client, the rest manager
	mcr	p15, 0, r0, c3, c0, 0		@ DACR
	mrc	p15, 0, r0, c2, c0, 2		@ TTBCR
	bic	r0, r0, #0x80000000		@ short descriptors
	bic	r0, r0, #0x17			@ PD0, N = 0
	mcr	p15, 0, r0, c2, c0, 2
	mov	r0, #0
3:	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mcr	p15, 0, r11, c1, c0, 0
	mrc	p15, 0, r11, c1, c0, 0
	mcr	p15, 0, r0, c7, c5, 4
	mov	pc, r12
	.size	mmu_v7_enable, . - mmu_v7_enable

	.section .text.vetra.cache, "ax"

@ MMU and data cache off; the instruction cache stays on. Its barriers rely
@ on CP15BEN, which the flush before it has set.
	.global	mmu_v7_disable
	.type	mmu_v7_disable, %function
mmu_v7_disable:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0x5			@ M, C
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ TLBIALL
	mcr	p15, 0, r0, c7, c5, 6		@ BPIALL
	mcr	p15, 0, r0, c7, c10, 4		@ DSB
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, lr
	.size	mmu_v7_disable, . - mmu_v7_disable

@ r0 = start, r11 = exclusive end. Cleans and invalidates the data lines of
@ the range (or the whole data cache where the processor has an operation
@ for that), then invalidates the instruction side. With cache_off_bit set
@ only the instruction side and the barriers.
	.global	sync_v7_range
	.type	sync_v7_range, %function
sync_v7_range:
	cp15_barriers_on r1, r2, r3
	tst	r4, #1
	bne	4f
	mrc	p15, 0, r1, c0, c1, 5		@ ID_MMFR1
	tst	r1, #0xf0000			@ whole-cache operations
	movne	r1, #0
	mcrne	p15, 0, r1, c7, c14, 0
	bne	4f
	mrc	p15, 0, r1, c0, c0, 1		@ CTR
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf			@ DminLine, log2 of words
	mov	r2, #4
	mov	r2, r2, lsl r1			@ line size
	sub	r1, r2, #1
	bic	r0, r0, r1			@ first line
	sub	r11, r11, #1
	bic	r11, r11, r1			@ last line
	@ Compare before stepping, so a range that ends at the top of the
	@ address space stops at its last line instead of wrapping to 0.
	cmp	r0, r11
	bhi	4f
3:	mcr	p15, 0, r0, c7, c14, 1		@ DCCIMVAC
	cmp	r0, r11
	add	r0, r0, r2
	blo	3b
4:	mov	r1, #0
	mcr	p15, 0, r1, c7, c10, 4		@ DSB
	mcr	p15, 0, r1, c7, c5, 0		@ ICIALLU
	mcr	p15, 0, r1, c7, c10, 4
	mcr	p15, 0, r1, c7, c5, 4		@ CP15ISB
	mov	pc, lr
	.size	sync_v7_range, . - sync_v7_range
