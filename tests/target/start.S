@ Entry of the test programs that run under qemu-arm: a stack, then the test.
	.section .text.start, "ax"
	.global _start
	.arm
_start:
	ldr	sp, =stack_top
	bl	test_main
1:	b	1b

	.bss
	.balign	16
	.space	16384
stack_top:
