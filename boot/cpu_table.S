@ Cache and MMU dispatch by processor type: the walker finds the first row
@ of cpu_type_table whose id matches MIDR under its mask and jumps into the
@ row's slot for the operation. Slots are single instructions (a branch, or
@ a return), so the routine returns straight to the dispatcher's caller.
@ No stack; position independent.

	.syntax	unified
	.arm
	.section .text.vetra.cache, "ax"

	.global	cpu_table_dispatch
	.global	cpu_type_table
	.global	cpu_cache_enable
	.global	cpu_cache_disable
	.global	cpu_cache_sync

	.equ	slot_enable, 8
	.equ	slot_disable, 12
	.equ	slot_flush, 16
	.equ	row_size, 20

@ r4 = kernel-address word with cache_off_bit clear.
cpu_cache_enable:
	mov	r3, #slot_enable
	b	cpu_table_dispatch

cpu_cache_disable:
	mov	r3, #slot_disable
	b	cpu_table_dispatch

@ r0 = start, r1 = exclusive end; the flush routines take the end from r11.
cpu_cache_sync:
	mov	r11, r1
	mov	r3, #slot_flush
	b	cpu_table_dispatch

@ r3 = slot offset; enters the slot with r9 = MIDR, r12 = row address.
cpu_table_dispatch:
	adr	r12, cpu_type_table
	mrc	p15, 0, r9, c0, c0, 0
next_row:
	ldmia	r12, {r1, r2}
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #row_size
	b	next_row

	.balign	4
cpu_type_table:
	@ Every other processor: nothing to do.
	.word	0x00000000, 0x00000000
	mov	pc, lr
	mov	pc, lr
	mov	pc, lr
