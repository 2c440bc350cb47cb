@ Protection-unit families (ARMv3 and ARMv4): one region over the whole
@ address space, cacheable, bufferable and fully accessible.

	.syntax	unified
	.arm
	.section .text.vetra.enable, "ax"

	.global	mpu_v4_enable
	.type	mpu_v4_enable, %function
mpu_v4_enable:
	mov	r0, #0x3f			@ base 0, 4 GiB, enabled
	mcr	p15, 0, r0, c6, c7, 1		@ instruction region 7
	mcr	p15, 0, r0, c6, c7, 0		@ data region 7
	mov	r0, #0x80			@ region 7 only
	mcr	p15, 0, r0, c2, c0, 0		@ data cacheable
	mcr	p15, 0, r0, c2, c0, 1		@ instruction cacheable
	mcr	p15, 0, r0, c3, c0, 0		@ bufferable
	mov	r0, #0xc000			@ region 7 full access
	mcr	p15, 0, r0, c5, c0, 1		@ instruction access
	mcr	p15, 0, r0, c5, c0, 0		@ data access
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain the write buffer
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate the I cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate the D cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0x1000			@ I
	orr	r0, r0, #0x2d			@ bit 5, W, C, protection unit
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0
	mcr	p15, 0, r0, c7, c6, 0
	mov	pc, lr
	.size	mpu_v4_enable, . - mpu_v4_enable

	.global	mpu_v3_enable
	.type	mpu_v3_enable, %function
mpu_v3_enable:
	mov	r0, #0x3f
	mcr	p15, 0, r0, c6, c7, 0		@ unified region 7
	mov	r0, #0x80
	mcr	p15, 0, r0, c2, c0, 0		@ cacheable
	mcr	p15, 0, r0, c3, c0, 0		@ bufferable
	mov	r0, #0xc000
	mcr	p15, 0, r0, c5, c0, 0		@ access
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0xd			@ W, C, protection unit
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0
	mov	pc, lr
	.size	mpu_v3_enable, . - mpu_v3_enable

	.section .text.vetra.cache, "ax"

	.global	mpu_v4_disable
	.type	mpu_v4_disable, %function
mpu_v4_disable:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0xd
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4
	mcr	p15, 0, r0, c7, c6, 0
	mcr	p15, 0, r0, c7, c5, 0
	mov	pc, lr
	.size	mpu_v4_disable, . - mpu_v4_disable

	.global	mpu_v3_disable
	.type	mpu_v3_disable, %function
mpu_v3_disable:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0xd
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0
	mov	pc, lr
	.size	mpu_v3_disable, . - mpu_v3_disable

@ The flush routines do nothing while cache_off_bit (r4 bit 0) is set.
	.global	sync_v3_whole
	.type	sync_v3_whole, %function
sync_v3_whole:
	tst	r4, #1
	movne	pc, lr
	mov	r1, #0
	mcr	p15, 0, r1, c7, c0, 0
	mov	pc, lr
	.size	sync_v3_whole, . - sync_v3_whole

@ Clean and invalidate every line of the 8 segments x 64 indices.
	.global	sync_mpu_v4_by_index
	.type	sync_mpu_v4_by_index, %function
sync_mpu_v4_by_index:
	tst	r4, #1
	movne	pc, lr
	mov	r1, #7 << 5			@ segment
1:	mov	r2, #63 << 26			@ index
2:	orr	r3, r2, r1
	mcr	p15, 0, r3, c7, c14, 2
	subs	r2, r2, #1 << 26
	bhs	2b
	subs	r1, r1, #1 << 5
	bhs	1b
	mov	r1, #0
	mcr	p15, 0, r1, c7, c5, 0
	mcr	p15, 0, r1, c7, c10, 4
	mov	pc, lr
	.size	sync_mpu_v4_by_index, . - sync_mpu_v4_by_index
