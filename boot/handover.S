@ The door from the EFI stub: entered once, after ExitBootServices, with
@ r0 = kernel address, r1 = device tree, r2 = its total size, in SVC or HYP
@ mode with the firmware's MMU and caches on or off. It brings each of these
@ states into the form the start-up road expects and joins the road at its
@ GOT fix-up; it never returns and does not read the caller's stack.
@
@ Across the cache calls the tree's size stays in r5, which they keep;
@ across hyp_mode_prepare (which changes r4 and r7) the kernel address
@ waits in r6.

	.syntax	unified
	.arm
	.section .text.vetra.handover, "ax"
	.global	enter_decompressor
	.type	enter_decompressor, %function

	.equ	cache_off_bit, 1
	.equ	mode_mask, 0x1f
	.equ	mode_hyp, 0x1a
	.equ	svc_irq_fiq_masked, 0xd3
	.equ	async_abort_mask, 0x100
	.equ	machine_id_none, 0xffffffff

enter_decompressor:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2

	@ The walker, the table, the disable and flush routines, the HYP exit
	@ code and this entry must reach memory before caches go off.
	ldr	r0, dispatch_offset
dispatch_base:
	add	r0, pc, r0
	adr	r1, enter_decompressor_end
	bl	cpu_cache_sync

	mrs	r0, cpsr
	msr	spsr_cxsf, r0		@ boot_mode_spsr
	and	r1, r0, #mode_mask
	cmp	r1, #mode_hyp
	bne	firmware_in_svc

	.arch	armv7-a
	.arch_extension virt
	mrc	p15, 4, r1, c1, c0, 0	@ HSCTLR
	tst	r1, #1
	beq	firmware_hyp_mmu_off

	@ Stay in HYP on the firmware's translation; exceptions to HYP must be
	@ taken in ARM state, through the exit vectors.
	bic	r1, r1, #(1 << 30)
	mcr	p15, 4, r1, c1, c0, 0
	ldr	r0, exit_vectors_offset
exit_vectors_base:
	add	r0, pc, r0
	mcr	p15, 4, r0, c12, c0, 0	@ HVBAR
	isb
	b	sync_device_tree

firmware_hyp_mmu_off:
	mov	r6, r4
	bl	hyp_mode_prepare
	mov	r4, r6
	mrs	r0, cpsr
	bic	r0, r0, #mode_mask
	orr	r0, r0, #svc_irq_fiq_masked
	orr	r0, r0, #async_abort_mask
	msr	spsr_cxsf, r0		@ SPSR_hyp: the banked form is undefined in HYP
	adr	r0, dropped_to_svc
	msr	ELR_hyp, r0
	eret
dropped_to_svc:
	mrs	r0, cpsr
	bic	r0, r0, #mode_mask
	orr	r0, r0, #mode_hyp
	msr	spsr_cxsf, r0		@ the boot mode record says HYP
	orr	r4, r4, #cache_off_bit
	b	sync_device_tree
	.arch	armv4

firmware_in_svc:
	mrc	p15, 0, r0, c1, c0, 0	@ SCTLR
	tst	r0, #1
	orreq	r4, r4, #cache_off_bit

sync_device_tree:
	mov	r0, r8
	add	r1, r8, r5
	bl	cpu_cache_sync

	adr	r0, handover_stack_top
	ldr	r1, [r0]
	add	sp, r0, r1
	mov	r7, #machine_id_none
	b	fixup_and_decompress

	.balign	4
dispatch_offset:
	.word	cpu_table_dispatch - (dispatch_base + 8)
exit_vectors_offset:
	.word	hyp_exit_vectors - (exit_vectors_base + 8)
handover_stack_top:
	.word	stack_top - handover_stack_top
enter_decompressor_end:
	.size	enter_decompressor, . - enter_decompressor
