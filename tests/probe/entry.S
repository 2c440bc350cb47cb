@ First instructions of the probe kernel. The registers the boot image hands
@ over are parked in registers nobody has touched yet, before any memory is
@ written; then a stack is taken past the end of the file and the report runs.
	.section .text.probe.entry, "ax"
	.arm
	.global probe_entry
probe_entry:
	mov	r8, r0
	mov	r9, r1
	mov	r10, r2
	mrs	r11, cpsr
	b	1f
	@ Filled by the build when the file is padded: its length in bytes.
	.global probe_file_size
probe_file_size:
	.word	0
1:	adr	r0, probe_entry
	ldr	r1, probe_file_size
	add	r1, r1, r0
	ldr	r2, stack_room
	add	sp, r1, r2
	bic	sp, sp, #7
	sub	sp, sp, #16
	stmia	sp, {r8-r11}
	mov	r1, sp
	bl	probe_main
2:	b	2b

	@ The zero-initialised room a boot image must leave past the file.
stack_room:
	.word	PROBE_STACK_ROOM
