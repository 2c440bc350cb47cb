@ Flush routines of the MMU families before ARMv7. They work on the whole
@ cache, ignore the range, and do nothing while cache_off_bit (r4 bit 0)
@ is set, except on ARMv6, whose instruction side is always invalidated.

	.syntax	unified
	.arm
	.section .text.vetra.cache, "ax"

	.global	sync_fa526_whole
	.type	sync_fa526_whole, %function
sync_fa526_whole:
	tst	r4, #1
	movne	pc, lr
	mov	r1, #0
	mcr	p15, 0, r1, c7, c14, 0		@ clean and invalidate D
	mcr	p15, 0, r1, c7, c5, 0		@ invalidate I
	mcr	p15, 0, r1, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	sync_fa526_whole, . - sync_fa526_whole

	.global	sync_v6_whole
	.type	sync_v6_whole, %function
sync_v6_whole:
	mov	r1, #0
	tst	r4, #1
	mcreq	p15, 0, r1, c7, c14, 0		@ clean and invalidate D
	mcr	p15, 0, r1, c7, c5, 0		@ invalidate I
	mcreq	p15, 0, r1, c7, c15, 0		@ clean and invalidate unified
	mcr	p15, 0, r1, c7, c10, 4		@ data synchronization barrier
	mov	pc, lr
	.size	sync_v6_whole, . - sync_v6_whole

@ The test-clean operation cleans a few lines each time and reports in Z
@ whether the data cache is clean now.
	.global	sync_v5tej_test_clean
	.type	sync_v5tej_test_clean, %function
sync_v5tej_test_clean:
	tst	r4, #1
	movne	pc, lr
1:	mrc	p15, 0, APSR_nzcv, c7, c14, 3
	bne	1b
	mov	r1, #0
	mcr	p15, 0, r1, c7, c5, 0
	mcr	p15, 0, r1, c7, c10, 4
	mov	pc, lr
	.size	sync_v5tej_test_clean, . - sync_v5tej_test_clean

@ No clean operation: reading twice the data cache's size of cached memory
@ evicts every dirty line. Without a cache type register (CTR reads as
@ MIDR) assume 64 KiB in 32-byte steps.
	.global	sync_v4_read_evict
	.type	sync_v4_read_evict, %function
sync_v4_read_evict:
	tst	r4, #1
	movne	pc, lr
	mov	r1, #0x10000			@ bytes to read
	mov	r2, #32				@ step
	mrc	p15, 0, r3, c0, c0, 1		@ CTR
	teq	r3, r9
	beq	1f
	mov	r11, r3, lsr #18
	and	r11, r11, #7			@ D size field
	mov	r1, #0x400
	mov	r1, r1, lsl r11
	tst	r3, #0x4000			@ M: one and a half times
	addne	r1, r1, r1, lsr #1
	mov	r11, r3, lsr #12
	and	r11, r11, #3			@ D line length field
	mov	r2, #8
	mov	r2, r2, lsl r11
1:	mov	r3, pc
	bic	r3, r3, #0x3f
2:	ldr	r11, [r3], r2
	subs	r1, r1, r2
	bhi	2b
	mov	r1, #0
	mcr	p15, 0, r1, c7, c5, 0		@ invalidate I
	mcr	p15, 0, r1, c7, c6, 0		@ invalidate D
	mcr	p15, 0, r1, c7, c10, 4		@ drain the write buffer
	mov	pc, lr
	.size	sync_v4_read_evict, . - sync_v4_read_evict
