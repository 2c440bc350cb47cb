@ The start-up road: from the boot header's branch to the jump into the
@ kernel. It runs wherever the boot loader put it, keeps its state in
@ registers and reaches its own data relative to the program counter.
@
@ Registers once they have their roles:
@   r4  kernel-address word (bit 0 = cache_off_bit: caches not switched on yet)
@   r7  machine id, r8 device-tree address, both passed to the kernel
@   sp  stack_top; the boot mode record lives in SPSR_svc
@ The cache dispatchers keep r4, r5, r7, r8 and sp; across cpu_cache_sync
@ the road also keeps its relocation offset in r6.
@
@ Before it first writes to a range (its stack, the section table and the
@ kernel, the moved copy, its own bss, stack and heap) the road stops if
@ the device tree that r8 names lies there. It also stops when the size
@ word carries the kernel's end or the moved copy past 4 GiB: the 32-bit
@ sums would wrap and the placement test would see no overlap.

	.syntax	unified
	.arm
	.section .text.vetra.road, "ax"

	.global	boot_entry
	.global	placement_check
	.global	fixup_and_decompress
	.global	boot_layout_table
	.global	relocation_gap
	.global	stack_size

	.equ	cache_off_bit, 1
	.equ	kernel_ram_offset, 0x8000
	.equ	heap_size, 0x10000
	.equ	stack_size, 0x1000
	.equ	section_table_size, 0x4000
	.equ	ram_start_guess_mask, 0xf8000000
	.equ	mode_mask, 0x1f
	.equ	mode_hyp, 0x1a
	.equ	svc_irq_fiq_masked, 0xd3
	.equ	async_abort_mask, 0x100
	@ Between the kernel's end and the moved image; it must cover the code
	@ from placement_check to the end of the exit code, which keeps running
	@ from the old copy during the move (the link checks this).
	.equ	relocation_gap, 0x900
	.equ	fdt_magic, 0xd00dfeed

@ The size word may sit at any byte address and unaligned loads fault while
@ the MMU is off: read it a byte at a time (changes \tmp and r12).
	.macro	read_size_word out, tmp
	adr	\tmp, layout_size_word
	ldr	\out, [\tmp]
	add	\tmp, \tmp, \out
	ldrb	\out, [\tmp, #3]
	.irp	byte, 2, 1, 0
	ldrb	r12, [\tmp, #\byte]
	orr	\out, r12, \out, lsl #8
	.endr
	.endm

@ A big-endian word of the device-tree header, a byte at a time (changes r12).
	.macro	read_tree_word out, offset
	ldrb	\out, [r8, #\offset]
	.irp	byte, 1, 2, 3
	ldrb	r12, [r8, #\offset + \byte]
	orr	\out, r12, \out, lsl #8
	.endr
	.endm

boot_entry:
	mrs	r9, cpsr		@ entry state; hyp_mode_prepare keeps r9
	bl	hyp_mode_prepare
	mov	r7, r1
	mov	r8, r2

	tst	r9, #3			@ user mode: ask the debugger for SVC
	bne	leave_entry_mode
	mov	r0, #0x17
	svc	0x123456

leave_entry_mode:
	mrs	r1, cpsr
	bic	r0, r1, #mode_mask
	orr	r0, r0, #svc_irq_fiq_masked
	and	r1, r1, #mode_mask
	cmp	r1, #mode_hyp
	bne	enter_svc
	@ HYP mode can only be left by an exception return.
	.arch	armv7-a
	.arch_extension virt
	orr	r0, r0, #async_abort_mask
	msr	spsr_cxsf, r0		@ SPSR_hyp: HYP mode's own SPSR
	adr	r1, in_svc
	msr	ELR_hyp, r1
	eret
	.arch	armv4			@ everything else runs on every processor
enter_svc:
	msr	cpsr_c, r0
in_svc:
	msr	spsr_cxsf, r9		@ boot_mode_spsr

	adr	r0, layout_stack_top
	ldr	r1, [r0]
	add	sp, r0, r1
	sub	r0, sp, #stack_size	@ the RAM-start check writes there first
	mov	r1, sp
	bl	tree_overlaps
	blne	stop_tree_over_image
	mov	r0, pc
	and	r0, r0, #ram_start_guess_mask
	mov	r1, r8
	bl	dt_select_ram_start
	add	r4, r0, #kernel_ram_offset

	@ The section table, written when caches go on, and the kernel above it.
	read_size_word r5, r0
	adds	r1, r4, r5		@ kernel end
	blcs	stop_kernel_past_top
	sub	r0, r4, #section_table_size
	mov	r0, r0, lsr #14
	mov	r0, r0, lsl #14
	bl	tree_overlaps
	blne	stop_tree_over_kernel

	@ Caches on now when the section table below the kernel address is
	@ clear of this image, its stack and heap; otherwise after the fix-up.
	mov	r0, pc
	cmp	r0, r4
	bhs	cache_on_now
	adr	r0, placement_check
	ldr	r1, layout_headroom
	add	r0, r0, r1
	sub	r0, r0, #8
	cmp	r4, r0
	orrlo	r4, r4, #cache_off_bit
	blo	placement_check
cache_on_now:
	bl	cpu_cache_enable

	@ Re-entered in the moved image after a self-relocation.
	.balign	32
placement_check:
	adr	r0, layout_stack_top
	ldmia	r0, {r1, r2}
	add	sp, r0, r1
	add	r10, r0, r2		@ running image_end
	read_size_word r5, r0
	bic	r0, r4, #cache_off_bit
	add	r1, sp, #heap_size + section_table_size
	cmp	r0, r1
	bhs	stays_in_place		@ kernel and section table above the heap
	add	r0, r0, r5
	adr	r1, fixup_and_decompress
	cmp	r0, r1
	bls	stays_in_place		@ kernel ends below the code still needed

	@ Move the image from placement_check on above the kernel's end,
	@ highest block first: the destination lies above the source. The
	@ moved copy, up to the end of its heap, must end below 4 GiB.
	adds	r0, r0, #relocation_gap
	blcs	stop_move_past_top
	bic	r6, r0, #0xff		@ destination
	adr	r5, placement_check
	bic	r5, r5, #31		@ source
	add	r1, sp, #heap_size
	sub	r1, r1, r5
	adds	r1, r1, r6
	blcs	stop_move_past_top
	mov	r0, r6
	bl	tree_overlaps
	blne	stop_tree_over_destination
	@ Entered in HYP mode: point HVBAR at the moved copy's hyp_vectors
	@ before the copy can overwrite the old one.
	mrs	r0, spsr
	and	r0, r0, #mode_mask
	cmp	r0, #mode_hyp
	bne	copy_length
	adr	r0, hyp_vectors_offset
	ldr	r1, [r0]
	add	r0, r0, r1
	sub	r0, r0, r5
	add	r0, r0, r6
	bl	hvc_write_hvbar
copy_length:
	sub	r1, r10, r5
	add	r1, r1, #31
	bic	r1, r1, #31		@ length
	add	r10, r5, r1
	add	r6, r6, r1
copy_block:
	ldmdb	r10!, {r0-r3, r9, r11, r12, lr}
	stmdb	r6!, {r0-r3, r9, r11, r12, lr}
	cmp	r10, r5
	bhi	copy_block
	mov	r0, r6
	sub	r6, r6, r5		@ relocation offset
	add	r1, sp, r6
	bl	cpu_cache_sync
	adr	r0, placement_check
	add	pc, r0, r6

stays_in_place:
	mov	r0, r10			@ bss start
	add	r1, sp, #heap_size
	bl	tree_overlaps
	blne	stop_tree_over_image

fixup_and_decompress:
	adr	r0, boot_layout_table
	ldmia	r0, {r1, r2, r3, r9, r10}
	subs	r1, r0, r1		@ load offset
	beq	clear_bss
	add	r2, r2, r1
	add	r3, r3, r1
	add	r9, r9, r1
	add	r10, r10, r1
fix_got_word:
	cmp	r9, r10
	ldrlo	r0, [r9]
	addlo	r0, r0, r1
	strlo	r0, [r9], #4
	blo	fix_got_word

	@ 16 bytes a step; the last step may reach 12 bytes into the empty
	@ bottom of the stack.
clear_bss:
	mov	r0, #0
	mov	r1, #0
	mov	r9, #0
	mov	r10, #0
clear_bss_block:
	stmia	r2!, {r0, r1, r9, r10}
	cmp	r2, r3
	blo	clear_bss_block

	tst	r4, #cache_off_bit
	beq	decompress
	bic	r4, r4, #cache_off_bit
	bl	cpu_cache_enable
decompress:
	mov	r0, r4
	mov	r1, sp
	add	r2, sp, #heap_size
	bl	decompress_payload

	read_size_word r1, r0
	mov	r0, r4
	add	r1, r4, r1
	bl	cpu_cache_sync
	bl	cpu_cache_disable

	@ Entered in HYP mode: the kernel starts in HYP mode too, through the
	@ exit vectors' slot for an HVC from SVC mode.
	mrs	r0, spsr
	and	r0, r0, #mode_mask
	cmp	r0, #mode_hyp
	bne	jump_to_kernel
	adr	r0, hyp_exit_vectors_offset
	ldr	r1, [r0]
	add	r0, r0, r1
	bl	hvc_write_hvbar
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	b	.

@ Words 0-4 are link addresses, corrected by the load offset; words 5-8 are
@ offsets that one addition of a running address turns into the value.
	.balign	4
boot_layout_table:
	.word	boot_layout_table
	.word	decompressor_bss
	.word	decompressor_bss_end
	.word	GOT
	.word	GOT_end
layout_stack_top:
	.word	stack_top - layout_stack_top
	.word	image_end - layout_stack_top
layout_headroom:
	.word	decompressor_bss_end + 0x100000 + section_table_size - placement_check
layout_size_word:
	.word	payload_size_word - layout_size_word

@ Offsets from their own words to the HYP vector tables.
hyp_vectors_offset:
	.word	hyp_vectors - hyp_vectors_offset
hyp_exit_vectors_offset:
	.word	hyp_exit_vectors - hyp_exit_vectors_offset

@ In a section of its own, placed with the compiled code: it does not count
@ in the code that relocation_gap must cover, and it moves with the image.
	.section .text.vetra.road_tree, "ax"

@ r0 = start, r1 = exclusive end of a range the road is about to write.
@ Gives "ne" when r8 points at a device tree (by its magic) that reaches
@ into the range, "eq" otherwise; like the RAM-start check it reads
@ nothing at 0. A size that passes 4 GiB ends the tree at the top. Changes
@ r0-r3 and r12 and uses no stack, so it may run before the stack is known
@ to be clear of the tree.
	.type	tree_overlaps, %function
tree_overlaps:
	cmp	r8, #0
	beq	tree_clear
	read_tree_word r2, 0
	ldr	r3, tree_magic
	cmp	r2, r3
	bne	tree_clear
	read_tree_word r2, 4		@ totalsize
	adds	r2, r8, r2
	mvncs	r2, #0
	cmp	r8, r1
	bhs	tree_clear
	cmp	r0, r2
	bhs	tree_clear
	movs	r0, #1
	mov	pc, lr
tree_clear:
	movs	r0, #0
	mov	pc, lr
	.size	tree_overlaps, . - tree_overlaps
tree_magic:
	.word	fdt_magic
