@ Shim action firmware_mmu_on: leaves the processor with its MMU and caches
@ on, as UEFI firmware may at the hand-over, then enters the target like
@ action 0. The map is flat: RAM normal write-back memory, everything else
@ device memory. In SVC mode it is a short-descriptor section table; in HYP
@ mode, which has only the long-descriptor format, four 1 GiB blocks.
@
@ Takes r0 = the parameter block's CPSR word, followed by the extra words:
@   0 translation table address (16 KiB aligned), clear of everything booted
@   1 bits to set in SCTLR (SVC) or HSCTLR (HYP): M, C, I and what else
@     the scenario wants the firmware to have left
@   2 RAM start, 3 RAM end (exclusive); in HYP mode both on 1 GiB
@ The CPSR word must name the mode the shim runs in.
	.syntax	unified
	.arch	armv7-a
	.arch_extension virt
	.arm
	.section .text.shim, "ax"
	.global	action_firmware_mmu_on

	.equ	mode_mask, 0x1f
	.equ	mode_hyp, 0x1a
	@ AP full access, domain 0; TEX 1, C, B: normal write-back
	.equ	normal_section, 0x1c0e
	@ AP full access, domain 0; execute never, B: shareable device
	.equ	device_section, 0xc16
	@ Walks write-back write-allocate, inner and outer
	.equ	ttbr_walk_attributes, 0x48
	@ Domain 0 client, the others no access
	.equ	firmware_dacr, 0x1
	@ attr0 normal write-back read/write-allocate, attr1 device
	.equ	firmware_hmair0, 0x04ff
	@ T0SZ 0 (4 GiB), walks write-back write-allocate, inner shareable
	.equ	firmware_htcr, 0x80003500
	@ Block, AttrIndx 0, AP[1], inner shareable, AF
	.equ	normal_block, 0x741
	@ Block, AttrIndx 1, AP[1], AF; upper word: XN
	.equ	device_block, 0x445
	.equ	device_block_high, 0x00400000

	@ Descriptors for the whole address space, one per \step bytes, each
	@ for its region's first address: r9 | address when that lies in RAM
	@ [r7, r8), else r10 | address; with \words 2 the upper words are 0
	@ and r11. Written from r5 on.
	.macro	flat_map step, words
	mov	r0, r5
	mov	r1, #0
1:	cmp	r1, r7
	cmphs	r8, r1
	orrhi	r2, r1, r9
	movhi	r3, #0
	orrls	r2, r1, r10
	movls	r3, r11
	.if	\words == 2
	stmia	r0!, {r2, r3}
	.else
	str	r2, [r0], #4
	.endif
	adds	r1, r1, #\step
	bne	1b
	.endm

	@ TLBs and instruction cache invalidated, then the control register
	@ (SCTLR with opc1 0, HSCTLR with opc1 4) gets the bits in r6.
	.macro	switch_on opc1
	mov	r0, #0
	mcr	p15, \opc1, r0, c8, c7, 0	@ TLBIALL, TLBIALLH
	mcr	p15, 0, r0, c7, c5, 0		@ ICIALLU
	dsb
	isb
	mrc	p15, \opc1, r0, c1, c0, 0
	orr	r0, r0, r6
	mcr	p15, \opc1, r0, c1, c0, 0
	isb
	.endm

action_firmware_mmu_on:
	ldmia	r0, {r4-r8}		@ CPSR, table, control bits, RAM start, end
	mrs	r0, cpsr
	eor	r0, r0, r4
	tst	r0, #mode_mask
	bne	fail
	and	r4, r4, #mode_mask
	cmp	r4, #mode_hyp
	beq	hyp_mmu_on

	ldr	r9, =normal_section
	ldr	r10, =device_section
	flat_map 0x100000, 1
	mov	r0, #0
	mcr	p15, 0, r0, c2, c0, 2	@ TTBCR: short descriptors, TTBR0 only
	orr	r0, r5, #ttbr_walk_attributes
	mcr	p15, 0, r0, c2, c0, 0	@ TTBR0
	mov	r0, #firmware_dacr
	mcr	p15, 0, r0, c3, c0, 0	@ DACR
	switch_on 0
	b	enter_target

hyp_mmu_on:
	movw	r0, #firmware_hmair0
	mcr	p15, 4, r0, c10, c2, 0	@ HMAIR0
	ldr	r0, =firmware_htcr
	mcr	p15, 4, r0, c2, c0, 2	@ HTCR
	ldr	r9, =normal_block
	ldr	r10, =device_block
	mov	r11, #device_block_high
	flat_map 0x40000000, 2
	mov	r0, #0
	mcrr	p15, 4, r5, r0, c2	@ HTTBR
	switch_on 4
	b	enter_target
	.ltorg
