@ HYP stub: entered in hypervisor mode, the image puts the hypervisor into a
@ neutral state and keeps a minimal vector table there, so that it can work
@ in SVC mode and still come back to HYP mode for the kernel.
@
@ Only the mode test at the start of hyp_mode_prepare runs on processors
@ without the Virtualization Extensions; it uses ARMv4 instructions only.

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm
	.section .text.vetra.hyp, "ax", %progbits

@ Leaves r4 = the current mode number.  In HYP mode it also installs
@ hyp_vectors and clears every trap, virtualisation and translation
@ setting; it changes only r4, r7 and the flags, since the road calls it
@ before those registers take their roles.
	.global hyp_mode_prepare
	.type hyp_mode_prepare, %function
hyp_mode_prepare:
	mrs	r4, cpsr
	and	r4, r4, #0x1f
	teq	r4, #0x1a
	movne	pc, lr

	adr	r7, hyp_vectors
	mcr	p15, 4, r7, c12, c0, 0		@ HVBAR
	mov	r7, #0
	mcr	p15, 4, r7, c1, c1, 0		@ HCR
	mcr	p15, 4, r7, c1, c1, 2		@ HCPTR
	mcr	p15, 4, r7, c1, c1, 3		@ HSTR
	mcr	p15, 4, r7, c1, c0, 0		@ HSCTLR
	mrc	p15, 4, r7, c1, c1, 1		@ HDCR: keep only HPMN
	and	r7, r7, #0x1f
	mcr	p15, 4, r7, c1, c1, 1
	mrc	p15, 0, r7, c1, c0, 0		@ SCTLR: CP15 barriers on,
	orr	r7, r7, #0x20			@ ITD, SED, WXN, UWXN off
	bic	r7, r7, #0x180
	bic	r7, r7, #0x180000
	mcr	p15, 0, r7, c1, c0, 0
	mrc	p15, 0, r7, c0, c0, 0		@ VPIDR = MIDR
	mcr	p15, 4, r7, c0, c0, 0
	mrc	p15, 0, r7, c0, c0, 5		@ VMPIDR = MPIDR
	mcr	p15, 4, r7, c0, c0, 5

	@ The GIC system registers exist only where ID_PFR1 says so.
	mrc	p15, 0, r7, c0, c1, 1		@ ID_PFR1
	tst	r7, #0xf0000000
	bxeq	lr
	mrc	p15, 4, r7, c12, c9, 5		@ ICC_HSRE |= Enable | SRE
	orr	r7, r7, #0x9
	mcr	p15, 4, r7, c12, c9, 5
	isb
	mrc	p15, 4, r7, c12, c9, 5
	tst	r7, #0x1			@ ICH_HCR only if SRE stuck
	movne	r7, #0
	mcrne	p15, 4, r7, c12, c11, 0		@ ICH_HCR
	bx	lr
	.size hyp_mode_prepare, . - hyp_mode_prepare

@ Every slot but the hyp trap (an HVC from a lower mode) stops for good.
	.balign 32
	.global hyp_vectors
	.type hyp_vectors, %function
hyp_vectors:
	b	.				@ reset
	b	.				@ undefined instruction
	b	.				@ HVC in HYP mode
	b	.				@ prefetch abort
	b	.				@ data abort
	b	hyp_call_handler		@ hyp trap
	b	.				@ IRQ
	b	.				@ FIQ
	.size hyp_vectors, . - hyp_vectors

@ r0 = 0: HVBAR = r1, return 0.  r0 = 1: go on at r1 in HYP mode.
@ Anything else: return 0x0badca11.  Only r0 changes; the caller's flags
@ come back with its CPSR on the exception return.
	.global hyp_call_handler
	.type hyp_call_handler, %function
hyp_call_handler:
	cmp	r0, #1
	bxeq	r1
	cmp	r0, #0
	mcreq	p15, 4, r1, c12, c0, 0		@ HVBAR
	movwne	r0, #0xca11
	movtne	r0, #0x0bad
	eret
	.size hyp_call_handler, . - hyp_call_handler

@ r0 = new HYP vector base; returns r0 = 0, r1 = the base.
	.global hvc_write_hvbar
	.type hvc_write_hvbar, %function
hvc_write_hvbar:
	mov	r1, r0
	mov	r0, #0
	hvc	#0
	bx	lr
	.size hvc_write_hvbar, . - hvc_write_hvbar

@ r0 = address: continues there in HYP mode with r0 = 1, r1 = the address.
@ Only an exception return from there comes back, to the bx below.
	.global hvc_branch_in_hyp
	.type hvc_branch_in_hyp, %function
hvc_branch_in_hyp:
	mov	r1, r0
	mov	r0, #1
	hvc	#0
	bx	lr
	.size hvc_branch_in_hyp, . - hvc_branch_in_hyp
