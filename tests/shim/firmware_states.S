@ Shim action firmware_mmu_on: leaves the processor with its MMU and caches
@ on, as UEFI firmware may at the hand-over, then enters the target like
@ action 0. The map is flat: RAM normal write-back memory, everything else
@ device memory. In SVC mode it is a short-descriptor section table that
@ this action writes; HYP mode has only the long-descriptor format and gets
@ the shim's 1 GiB block map (hyp_mmu_on in hyp_calls.S).
@
@ Takes r0 = the parameter block's CPSR word, followed by the extra words:
@   0 section table address (16 KiB aligned), clear of everything booted
@   1 bits to set in SCTLR (SVC) or HSCTLR (HYP): M, C, I and what else
@     the scenario wants the firmware to have left
@   2 RAM start, 3 RAM end (exclusive), for the section table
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

action_firmware_mmu_on:
	ldmia	r0, {r4-r8}		@ CPSR, table, control bits, RAM start, end
	mrs	r0, cpsr
	eor	r0, r0, r4
	tst	r0, #mode_mask
	bne	fail
	and	r4, r4, #mode_mask
	cmp	r4, #mode_hyp
	beq	firmware_hyp_mmu_on

	@ One descriptor per MiB, by where the section's first address lies.
	ldr	r9, =normal_section
	ldr	r10, =device_section
	mov	r0, r5
	mov	r1, #0
1:	cmp	r1, r7
	cmphs	r8, r1
	orrhi	r2, r1, r9
	orrls	r2, r1, r10
	str	r2, [r0], #4
	adds	r1, r1, #0x100000
	bne	1b

	mov	r0, #0
	mcr	p15, 0, r0, c2, c0, 2	@ TTBCR: short descriptors, TTBR0 only
	orr	r0, r5, #ttbr_walk_attributes
	mcr	p15, 0, r0, c2, c0, 0	@ TTBR0
	mov	r0, #firmware_dacr
	mcr	p15, 0, r0, c3, c0, 0	@ DACR
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0	@ TLBIALL
	mcr	p15, 0, r0, c7, c5, 0	@ ICIALLU
	dsb
	isb
	mrc	p15, 0, r0, c1, c0, 0	@ SCTLR
	orr	r0, r0, r6
	mcr	p15, 0, r0, c1, c0, 0
	isb
	b	enter_target

firmware_hyp_mmu_on:
	bl	hyp_mmu_on
	mrc	p15, 4, r0, c1, c0, 0	@ HSCTLR
	orr	r0, r0, r6
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	enter_target
	.ltorg
