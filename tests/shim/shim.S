@ A test boot loader. QEMU starts it with every register 0; it reads the
@ parameter block below (patched per scenario into a copy of shim.bin) and
@ performs its action. Runs on every core of the cross build's baseline: the
@ HYP-only instructions are reached only in HYP mode.
@
@ Parameter block, little-endian words at fixed offsets from the first byte:
@   0x04 magic "VSHM"
@   0x08 action: 0 = enter the target; 1 = hyp_calls, 2 = hyp_prepare_in_svc,
@        3 = hyp_exit_mmu_on (hyp_calls.S, on a routine of the image's HYP stub)
@   0x0c target address
@   0x10 r0, 0x14 r1, 0x18 r2 at the target
@   0x1c CPSR at the target: mode and mask bits (flags are ignored)
@   0x20-0x3c eight words for actions that need more
@ An unknown action ends the run through semihosting with a failure.
@
@ Entry in user mode: QEMU's semihosting has no "enter SVC" operation (0x17),
@ so the shim plays the debug monitor that provides it. It points VBAR (cores
@ of the CPUID scheme) at its own vectors, run without semihosting's
@ userspace option: the image's SVC 0x123456 from user mode then reaches
@ monitor_svc, which checks the call and returns in SVC mode.
	.syntax	unified
	.arm
	.section .text.shim, "ax"
	.global	shim_start
shim_start:
	b	shim_main
	.ascii	"VSHM"
param_action:	.word 0
param_target:	.word 0
param_r0:	.word 0
param_r1:	.word 0
param_r2:	.word 0
param_cpsr:	.word 0x1d3
param_extra:	.space 32

shim_main:
	ldr	r0, param_action
	cmp	r0, #0
	beq	enter_target
	@ The actions of hyp_calls.S: r0 = target, r1 = the extra words,
	@ r2 and r3 = the r1 and r2 words.
	mov	r12, r0
	ldr	r0, param_target
	adr	r1, param_extra
	ldr	r2, param_r1
	ldr	r3, param_r2
	cmp	r12, #1
	beq	action_hyp_calls
	cmp	r12, #2
	beq	action_hyp_prepare_in_svc
	cmp	r12, #3
	beq	action_hyp_exit_mmu_on
	b	fail

@ Enter the target in the requested mode: from HYP through an exception
@ return unless HYP is asked for; from another privileged mode by an
@ exception return to a different mode, or a plain jump with new masks.
@ Only the HYP exit needs the virtualization extensions.
enter_target:
	ldr	r3, param_cpsr
	tst	r3, #0xf
	bleq	install_monitor
	ldr	r3, param_cpsr
	ldr	lr, param_target
	ldr	r0, param_r0
	ldr	r1, param_r1
	ldr	r2, param_r2
	mrs	r4, cpsr
	and	r4, r4, #0x1f
	and	r5, r3, #0x1f
	cmp	r4, r5
	beq	same_mode
	cmp	r4, #0x1a
	beq	from_hyp
	msr	spsr_cxsf, r3
	movs	pc, lr
same_mode:
	msr	cpsr_cxsf, r3
	mov	pc, lr

@ VBAR exists on cores of the CPUID scheme only; elsewhere user-mode entry
@ has no monitor.
install_monitor:
	mrc	p15, 0, r0, c0, c0, 0
	and	r0, r0, #0x000f0000
	cmp	r0, #0x000f0000
	adreq	r0, monitor_vectors
	mcreq	p15, 0, r0, c12, c0, 0
	mov	pc, lr

@ SVC taken from user mode: only semihosting's "enter SVC" is served, by
@ returning to the caller in SVC mode. Changes only r0, like the real call.
monitor_svc:
	cmp	r0, #0x17
	bne	fail
	ldr	r0, [lr, #-4]
	bic	r0, r0, #0xff000000
	eor	r0, r0, #0x120000
	eor	r0, r0, #0x3400
	eors	r0, r0, #0x56
	bne	fail
	mov	pc, lr

	.global	fail
fail:
	mov	r0, #0x18
	ldr	r1, =0x20023		@ ADP_Stopped_RunTimeErrorUnknown
	svc	0x123456
1:	b	1b

	.balign	32
monitor_vectors:
	b	monitor_vectors
	b	monitor_vectors + 4
	b	monitor_svc
	b	monitor_vectors + 12
	b	monitor_vectors + 16
	b	monitor_vectors + 20
	b	monitor_vectors + 24
	b	monitor_vectors + 28

	.arch	armv7-a
	.arch_extension virt
from_hyp:
	msr	spsr_cxsf, r3
	msr	elr_hyp, lr
	eret
