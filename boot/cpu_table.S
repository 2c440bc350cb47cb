@ Processor table and the three cache dispatchers.
@
@ The dispatchers are reached with bl and enter the walker with a plain
@ branch; every slot of a row is one instruction, so the routine a slot
@ branches to returns straight to the dispatcher's caller. Nothing here
@ uses a stack or any memory but the table, and everything is reached
@ relative to the program counter.

	.syntax	unified
	.arm
	.section .text.vetra.cache, "ax"

@ r3 = slot offset (8 enable, 12 disable, 16 flush), lr = the caller's
@ return address. Jumps into the first matching row's slot with r9 = MIDR
@ and r12 = the row's address; changes r1, r2, r9 and r12 only.
	.global	cpu_table_dispatch
	.type	cpu_table_dispatch, %function
cpu_table_dispatch:
	adr	r12, cpu_type_table
	mrc	p15, 0, r9, c0, c0, 0
1:	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #20
	b	1b
	.size	cpu_table_dispatch, . - cpu_table_dispatch

@ One row: MIDR pattern, compared bits, then the enable, disable and flush
@ slots; a slot named "return" does nothing for that operation.
	.macro	slot routine
	.ifc	\routine, return
	mov	pc, lr
	.else
	b	\routine
	.endif
	.endm

	.macro	row id, mask, enable, disable, flush
	.word	\id, \mask
	slot	\enable
	slot	\disable
	slot	\flush
	.endm

	.global	cpu_type_table
	.type	cpu_type_table, %object
cpu_type_table:
	@ implementer 0x41, ID format older than the ARM7 format
	row	0x41000000, 0xff00f000, return, return, return
	@ implementer 0x41, ARM7 format without Thumb, part 0x700-0x71f
	row	0x41007000, 0xfff8fe00, return, return, return
	@ implementer 0x41, ARM7 format with Thumb, part 0x72x
	row	0x41807200, 0xffffff00, mmu_v4_enable, mmu_v4_disable, return
	@ implementer 0x41, ARM7 format, part 0x74x: ARMv3 protection unit
	row	0x41007400, 0xff00ff00, mpu_v3_enable, mpu_v3_disable, sync_v3_whole
	@ implementer 0x41, part 0x94x: ARMv4 protection unit
	row	0x41009400, 0xff00ff00, mpu_v4_enable, mpu_v4_disable, sync_mpu_v4_by_index
	@ implementer 0x41, ARMv5TEJ, part 0x926
	row	0x41069260, 0xff0ffff0, mmu_v4_enable, mmu_v4_disable, sync_v5tej_test_clean
	@ ARM7 format of any other implementer
	row	0x00007000, 0x0000f000, return, return, return
	@ implementer 0x44, ARMv4, part 0xa10/0xa11
	row	0x4401a100, 0xffffffe0, mmu_v4_enable, mmu_v4_disable, sync_v4_read_evict
	@ implementer 0x69, ARMv4, part 0xb11
	row	0x6901b110, 0xfffffff0, mmu_v4_enable, mmu_v4_disable, sync_v4_read_evict
	@ implementer 0x56, ARMv5TE, part 0x69x
	row	0x56056900, 0xffffff00, mmu_v4_enable, mmu_v4_disable, sync_v4_read_evict
	@ implementer 0x56, ARMv5TE, variant 1, part 0x8xx
	row	0x56158000, 0xfffff000, mmu_v4_enable, mmu_v4_disable, sync_v5tej_test_clean
	@ implementer 0x56, any other ARMv5TE
	row	0x56050000, 0xff0f0000, mmu_v4_enable, mmu_v4_disable, sync_v5tej_test_clean
	@ implementer 0x66, part 0x526
	row	0x66015261, 0xff01fff1, mmu_fa526_enable, mmu_v4_disable, sync_fa526_whole
	@ any ARMv4T
	row	0x00020000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, sync_v4_read_evict
	@ any ARMv5TE
	row	0x00050000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, sync_v4_read_evict
	@ any ARMv5TEJ
	row	0x00060000, 0x000f0000, mmu_v4_enable, mmu_v4_disable, sync_v5tej_test_clean
	@ ARMv6, part 0xBxx
	row	0x0007b000, 0x000ff000, mmu_v6_enable, mmu_v4_disable, sync_v6_whole
	@ CPUID scheme: ARMv7 and later
	row	0x000f0000, 0x000f0000, mmu_v7_enable, mmu_v7_disable, sync_v7_range
	@ everything else: leave the caches as they are
	row	0x00000000, 0x00000000, return, return, return
	.size	cpu_type_table, . - cpu_type_table

@ r4 = kernel address, cache_off_bit clear. Keeps r4, r5, r7, r8 and sp.
	.global	cpu_cache_enable
	.type	cpu_cache_enable, %function
cpu_cache_enable:
	mov	r3, #8
	b	cpu_table_dispatch
	.size	cpu_cache_enable, . - cpu_cache_enable

@ Keeps r4-r8, r10, r11 and sp.
	.global	cpu_cache_disable
	.type	cpu_cache_disable, %function
cpu_cache_disable:
	mov	r3, #12
	b	cpu_table_dispatch
	.size	cpu_cache_disable, . - cpu_cache_disable

@ r0 = start, r1 = exclusive end, r4 with cache_off_bit. The flush
@ routines take the end from r11, since the walker changes r1.
@ Keeps r4-r8 and sp.
	.global	cpu_cache_sync
	.type	cpu_cache_sync, %function
cpu_cache_sync:
	mov	r11, r1
	mov	r3, #16
	b	cpu_table_dispatch
	.size	cpu_cache_sync, . - cpu_cache_sync
