@ The flat first-level translation table and the final step that switches
@ the MMU on, shared by the enable routines of the MMU families.

	.syntax	unified
	.arm
	.section .text.vetra.enable, "ax"

@ r4 = kernel address, r6 = section flags of a cacheable section (bits 4:1).
@ Writes 4096 flat section descriptors at (r4 - 16 KiB) rounded down to
@ 16 KiB: the 256 sections from the table's 256 KiB boundary on get the
@ flags, all others are uncached, except the running code's section and
@ the next, which are always cacheable. Gives r3 = table address; changes
@ r0-r3, r9, r10.
	.global	build_section_table
	.type	build_section_table, %function
build_section_table:
	sub	r3, r4, #0x4000
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			@ table
	mov	r9, r3, lsr #18
	mov	r9, r9, lsl #18			@ window start W
	add	r10, r9, #0x10000000		@ window end E, may wrap
	@ A descriptor counts as inside the window when W <= d <= E on the
	@ whole word. W and E are multiples of 256 KiB and the descriptor's
	@ low bits lie strictly between 0 and 256 KiB, so the window is the
	@ 256 sections from the first that starts at or above W, or none when
	@ E wraps. The table is written in three runs: uncached, window,
	@ uncached.
	mov	r2, r9, lsr #20
	tst	r9, #0xc0000
	addne	r2, r2, #1			@ first section at or above W
	add	r2, r3, r2, lsl #2		@ its entry ends the first run
	cmp	r10, r9
	addhs	r10, r2, #0x400			@ 256 entries on
	movlo	r10, r2				@ E wrapped: no window
	mov	r1, #0xc00			@ AP full access, domain 0
	orr	r1, r1, #0x12			@ uncached section
	mov	r0, r3
1:	cmp	r0, r2
	strlo	r1, [r0], #4
	addlo	r1, r1, #0x100000
	blo	1b
	bic	r1, r1, #0x1c
	orr	r1, r1, r6
2:	cmp	r0, r10
	strlo	r1, [r0], #4
	addlo	r1, r1, #0x100000
	blo	2b
	bic	r1, r1, #0x1c
	orr	r1, r1, #0x10
	add	r2, r3, #0x4000
3:	cmp	r0, r2
	strlo	r1, [r0], #4
	addlo	r1, r1, #0x100000
	blo	3b

	@ The code running now and the section after it stay cacheable.
	@ In the last MiB there is no section after it: the table has no
	@ entry 4096 to write.
	mov	r2, pc
	mov	r2, r2, lsr #20
	orr	r1, r6, #0xc00
	orr	r1, r1, #0x4
	orr	r1, r1, r2, lsl #20
	str	r1, [r3, r2, lsl #2]
	add	r1, r1, #0x100000
	add	r2, r2, #1
	cmp	r2, #0x1000
	strne	r1, [r3, r2, lsl #2]
	mov	pc, lr
	.size	build_section_table, . - build_section_table

@ r0 = SCTLR value without M, C and W, r3 = table address. Sets TTBR0 and
@ DACR (all domains manager), then writes SCTLR. The write sits in an
@ aligned group of three instructions so that it and its read-back come
@ from one cache line; the return depends on the value read, so the next
@ instruction of the caller runs only once the write has taken effect.
@ Gives r0 = SCTLR read back, r1 = 0xffffffff; changes nothing else.
	.global	mmu_switch_on
	.type	mmu_switch_on, %function
mmu_switch_on:
	orr	r0, r0, #0xd			@ M, C, W
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0
	mvn	r1, #0
	mcr	p15, 0, r1, c3, c0, 0		@ DACR
	b	1f
	.balign	32
1:	mcr	p15, 0, r0, c1, c0, 0		@ SCTLR
	mrc	p15, 0, r0, c1, c0, 0
	sub	pc, lr, r0, lsr #32
	.size	mmu_switch_on, . - mmu_switch_on
