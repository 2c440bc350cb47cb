@ Shim actions that exercise the image's HYP stub directly, on a processor
@ that starts in HYP mode. Entered with r0 = the target (a routine of the
@ image), r1 = the parameter block's extra words, r2, r3 = its r1, r2 words.
@
@ hyp_calls (target hyp_mode_prepare; extra word: hvc_branch_in_hyp): HYP
@   registers set to values the stub never leaves, hyp_mode_prepare in HYP
@   mode, drop to SVC, then an HVC with an unknown function, one that
@   continues in HYP mode, the same through hvc_branch_in_hyp, one that
@   moves HVBAR to the shim's table, and a last one that must arrive there.
@ hyp_prepare_in_svc (target hyp_mode_prepare): the same presets, drop to
@   SVC, hyp_mode_prepare there, then an HVC into the shim's table (still
@   HVBAR), which reads the HYP registers back.
@ Both report key=value lines through semihosting and end with shim=done
@ from the HYP trap slot of the shim's table.
@
@ hyp_exit_mmu_on (target hvc_write_hvbar; extra words: hyp_exit_vectors,
@   the kernel address): the state a firmware in HYP mode may leave, an
@   identity map with the HYP MMU, data and instruction caches on, HVBAR at
@   hyp_exit_vectors; then hvc_write_hvbar from HYP mode, which must not
@   return but enter the kernel with r1, r2 = the r1, r2 words.
@
@ Stacks: HYP below stack_base + 16 KiB, SVC below stack_base + 12 KiB; the
@ runner leaves that room free after the shim.
	.syntax	unified
	.arch	armv7-a
	.arch_extension virt
	.arm
	.section .text.shim, "ax"

stack_base:
	.global	action_hyp_calls
	.global	action_hyp_prepare_in_svc
	.global	action_hyp_exit_mmu_on

	.equ	mode_mask, 0x1f
	.equ	mode_hyp, 0x1a
	.equ	svc_masked, 0x1d3

	.equ	preset_hcr, 0x00080000		@ TSC
	.equ	preset_hstr, 0x00008000		@ T15
	.equ	preset_hcptr, 0x00000c00	@ TCP10, TCP11
	.equ	preset_hsctlr, 0x00001000	@ I
	.equ	preset_hdcr_bits, 0x00000040	@ TPM
	.equ	preset_vpidr, 0x41234560
	.equ	preset_vmpidr, 0x80000f00
	.equ	preset_sctlr_set, 0x00080000	@ WXN
	.equ	preset_sctlr_clear, 0x00000020	@ CP15BEN
	.equ	preset_ich_hcr, 0x00000400	@ TC

	.equ	hmair0_value, 0x04ff		@ attribute 0 normal WB, 1 device
	.equ	htcr_value, 0x80003500		@ 4 GiB, inner shareable WB walks
	.equ	block_normal, 0x741		@ AF, inner shareable, AP[1], index 0
	.equ	block_device, 0x445		@ AF, AP[1], index 1
	.equ	hsctlr_mmu_caches_on, 0x1005	@ M, C, I

	.macro	report key, reg
	mov	r1, \reg
	adr	r0, 1f
	bl	report_hex
	b	2f
1:	.asciz	"\key"
	.balign	4
2:
	.endm

	@ r2-r12 = 2-12, so that a change to any of them shows.
	.macro	fill_numbers
	.irp	n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
	mov	r\n, #\n
	.endr
	.endm

	@ After push {r0-r12}: \out = how many of the pushed \first-r12 differ
	@ from their register numbers.
	.macro	count_changed out, first
	mov	\out, #0
	mov	r2, #\first
3:	ldr	r3, [sp, r2, lsl #2]
	cmp	r3, r2
	addne	\out, \out, #1
	add	r2, r2, #1
	cmp	r2, #13
	blo	3b
	.endm

	@ HVC with r0 and r1 as set and r2-r12 holding their numbers; reports
	@ \name\()_r0, \name\()_r1 and how many of r2-r12 changed.
	.macro	checked_hvc name
	fill_numbers
	hvc	#0
	push	{r0-r12}
	count_changed r4, 2
	ldmia	sp, {r5, r6}
	report	\name\()_r0, r5
	report	\name\()_r1, r6
	report	\name\()_changed, r4
	add	sp, sp, #13 * 4
	.endm

	@ hyp_mode_prepare (r11) called with r0-r12 holding their numbers (r4
	@ 0); reports r4 as prepare_r4 and, as prepare_changed, how many of
	@ the others it changed, r7 not counted when \r7_free.
	.macro	checked_prepare r7_free
	mov	lr, r11
	mov	r0, #0
	mov	r1, #1
	fill_numbers
	mov	r4, #0
	blx	lr
	push	{r0-r12}
	mov	r5, r4
	.if	\r7_free
	mov	r3, #7
	str	r3, [sp, #7 * 4]
	.endif
	count_changed r4, 5
	ldmia	sp, {r0-r3}
	eor	r1, r1, #1
	eor	r2, r2, #2
	eor	r3, r3, #3
	orr	r0, r0, r1
	orr	r2, r2, r3
	orrs	r0, r0, r2
	addne	r4, r4, #1
	add	sp, sp, #13 * 4
	report	prepare_r4, r5
	report	prepare_changed, r4
	.endm

	@ Drops from HYP to SVC with IRQ and FIQ masked, at the next
	@ instruction, and takes the SVC stack.
	.macro	drop_to_svc
	mov	r0, #svc_masked
	msr	spsr_cxsf, r0
	adr	r0, 4f
	msr	elr_hyp, r0
	eret
4:	adrl	sp, stack_base
	add	sp, sp, #0x3000
	.endm

	@ Every action starts in HYP mode, on the HYP stack.
	.macro	hyp_entry_only
	adrl	sp, stack_base
	add	sp, sp, #0x4000
	mrs	r12, cpsr
	and	r12, r12, #mode_mask
	cmp	r12, #mode_hyp
	bne	fail
	.endm

	@ \key = CP15 register (\opc1, \crn, \crm, \opc2). Changes r0-r4, r12
	@ and lr.
	.macro	report_cp15 key, opc1, crn, crm, opc2
	mrc	p15, \opc1, r4, \crn, \crm, \opc2
	report	\key, r4
	.endm

	@ Every register hyp_mode_prepare writes, each key with \prefix in
	@ front; ICH_HCR only where the GIC system registers exist. In HYP
	@ mode; changes r0-r4, r12 and lr.
	.macro	report_hyp_registers prefix
	report_cp15 \prefix\()hvbar, 4, c12, c0, 0
	report_cp15 \prefix\()hcr, 4, c1, c1, 0
	report_cp15 \prefix\()hcptr, 4, c1, c1, 2
	report_cp15 \prefix\()hstr, 4, c1, c1, 3
	report_cp15 \prefix\()hsctlr, 4, c1, c0, 0
	report_cp15 \prefix\()hdcr, 4, c1, c1, 1
	report_cp15 \prefix\()sctlr, 0, c1, c0, 0
	report_cp15 \prefix\()vpidr, 4, c0, c0, 0
	report_cp15 \prefix\()vmpidr, 4, c0, c0, 5
	mrc	p15, 0, r4, c0, c1, 1		@ ID_PFR1
	tst	r4, #0xf0000000
	beq	5f
	report_cp15 \prefix\()ich_hcr, 4, c12, c11, 0
5:
	.endm

@ r0 = hyp_mode_prepare, r1 = {hvc_branch_in_hyp}.
action_hyp_calls:
	hyp_entry_only
	mov	r11, r0
	ldr	r0, [r1]			@ extra word 0
	adrl	r1, hvc_branch_in_hyp_address
	str	r0, [r1]
	bl	preset_hyp_registers
	checked_prepare 1
	report_hyp_registers prepare_
	report_cp15 mpidr, 0, c0, c0, 5
	drop_to_svc

	@ Unknown function: only r0 changes.
	mov	r0, #2
	movw	r1, #0x5678
	movt	r1, #0x1234
	checked_hvc unknown

	@ Function 1: on in HYP mode at continue_in_hyp, which comes back
	@ here by an exception return; then the same through
	@ hvc_branch_in_hyp, which returns to its caller after that.
	mov	r0, #1
	adrl	r1, continue_in_hyp
	hvc	#0
	adrl	r0, branch_in_hyp
	adrl	r1, hvc_branch_in_hyp_address
	ldr	r1, [r1]
	blx	r1
	report	branch_returned, #1

	@ Function 0: HVBAR = the shim's table.
	mov	r0, #0
	adrl	r1, shim_hyp_vectors
	checked_hvc set
	hvc	#0
	b	fail

continue_in_hyp:
	mov	r4, r0
	mov	r5, r1
	mrs	r6, cpsr
	and	r6, r6, #mode_mask
	report	continue_r0, r4
	report	continue_r1, r5
	report	continue_mode, r6
	mrc	p15, 4, r4, c12, c0, 0
	report	continue_hvbar, r4
	eret

branch_in_hyp:
	mov	r4, r0
	mov	r5, r1
	mrs	r6, cpsr
	and	r6, r6, #mode_mask
	report	branch_r0, r4
	report	branch_r1, r5
	report	branch_mode, r6
	eret

@ r0 = hyp_mode_prepare.
action_hyp_prepare_in_svc:
	hyp_entry_only
	mov	r11, r0
	bl	preset_hyp_registers
	report_hyp_registers preset_
	drop_to_svc
	@ In SVC mode r4 alone may change.
	checked_prepare 0
	hvc	#0
	b	fail

@ The HYP trap slot of the shim's own table: the HYP registers as found,
@ then the end of the run.
trap_in_hyp:
	adrl	sp, stack_base
	add	sp, sp, #0x4000
	report_hyp_registers trap_
	adrl	r1, done_line
	mov	r0, #0x04
	svc	0x123456
	mov	r0, #0x18
	ldr	r1, =0x20026			@ ADP_Stopped_ApplicationExit
	svc	0x123456
6:	b	6b

@ r0 = hvc_write_hvbar, r1 = {hyp_exit_vectors, kernel address}, r2 = machine
@ id, r3 = device-tree address.
action_hyp_exit_mmu_on:
	hyp_entry_only
	mov	r11, r0
	ldmia	r1, {r5, r6}
	mov	r4, r6				@ kernel address
	mov	r7, r2				@ machine id
	mov	r8, r3				@ device-tree address
	bl	hyp_mmu_on
	mcr	p15, 4, r5, c12, c0, 0		@ HVBAR = hyp_exit_vectors
	isb
	mov	r0, r5
	blx	r11
	b	fail

@ HYP translation through hyp_identity_map, HSCTLR M, C and I on. Changes
@ r0, r1.
hyp_mmu_on:
	movw	r0, #hmair0_value
	mcr	p15, 4, r0, c10, c2, 0		@ HMAIR0
	ldr	r0, =htcr_value
	mcr	p15, 4, r0, c2, c0, 2		@ HTCR
	adrl	r0, hyp_identity_map
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2		@ HTTBR
	isb
	mcr	p15, 4, r0, c8, c7, 0		@ TLBIALLH
	dsb
	isb
	mrc	p15, 4, r0, c1, c0, 0
	ldr	r1, =hsctlr_mmu_caches_on
	orr	r0, r0, r1
	mcr	p15, 4, r0, c1, c0, 0		@ HSCTLR
	isb
	bx	lr

@ HVBAR = the shim's table, and every other register hyp_mode_prepare
@ writes set to a value that it never leaves. Changes r0.
preset_hyp_registers:
	adrl	r0, shim_hyp_vectors
	mcr	p15, 4, r0, c12, c0, 0		@ HVBAR
	ldr	r0, =preset_hcr
	mcr	p15, 4, r0, c1, c1, 0		@ HCR
	ldr	r0, =preset_hcptr
	mcr	p15, 4, r0, c1, c1, 2		@ HCPTR
	ldr	r0, =preset_hstr
	mcr	p15, 4, r0, c1, c1, 3		@ HSTR
	ldr	r0, =preset_hsctlr
	mcr	p15, 4, r0, c1, c0, 0		@ HSCTLR
	mrc	p15, 4, r0, c1, c1, 1		@ HDCR
	orr	r0, r0, #preset_hdcr_bits
	mcr	p15, 4, r0, c1, c1, 1
	mrc	p15, 0, r0, c1, c0, 0		@ SCTLR
	orr	r0, r0, #preset_sctlr_set
	bic	r0, r0, #preset_sctlr_clear
	mcr	p15, 0, r0, c1, c0, 0
	ldr	r0, =preset_vpidr
	mcr	p15, 4, r0, c0, c0, 0		@ VPIDR
	ldr	r0, =preset_vmpidr
	mcr	p15, 4, r0, c0, c0, 5		@ VMPIDR
	mrc	p15, 0, r0, c0, c1, 1		@ ID_PFR1: GIC system registers?
	tst	r0, #0xf0000000
	movne	r0, #preset_ich_hcr
	mcrne	p15, 4, r0, c12, c11, 0		@ ICH_HCR
	isb
	bx	lr

@ Writes "<r0>=0x<r1 in hex>\n" through semihosting. Changes r0-r3, r12.
report_hex:
	sub	sp, sp, #64
	mov	r2, sp
7:	ldrb	r3, [r0], #1
	cmp	r3, #0
	strbne	r3, [r2], #1
	bne	7b
	mov	r3, #'='
	strb	r3, [r2], #1
	mov	r3, #'0'
	strb	r3, [r2], #1
	mov	r3, #'x'
	strb	r3, [r2], #1
	mov	r12, #28
8:	lsr	r3, r1, r12
	and	r3, r3, #0xf
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #'a' - 10
	strb	r3, [r2], #1
	subs	r12, r12, #4
	bpl	8b
	mov	r3, #'\n'
	strb	r3, [r2], #1
	mov	r3, #0
	strb	r3, [r2]
	mov	r1, sp
	mov	r0, #0x04
	svc	0x123456
	add	sp, sp, #64
	bx	lr

hvc_branch_in_hyp_address:
	.word	0
done_line:
	.asciz	"shim=done\n"
	.ltorg

@ 1 GiB blocks: RAM (the second GiB) normal write-back, the rest device.
	.balign	32
hyp_identity_map:
	.word	block_device, 0
	.word	0x40000000 + block_normal, 0
	.word	0x80000000 + block_device, 0
	.word	0xc0000000 + block_device, 0

	.balign	32
shim_hyp_vectors:
	.rept	5
	b	.
	.endr
	b	trap_in_hyp
	b	.
	b	.
