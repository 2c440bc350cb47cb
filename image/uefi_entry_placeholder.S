@ PE/COFF entry point until the image has its UEFI application: firmware
@ that starts the image gets EFI_UNSUPPORTED back.

	.syntax	unified
	.arm
	.section .text.uefi_image_entry, "ax"
	.global	uefi_image_entry
uefi_image_entry:
	mov	r0, #0x80000000
	orr	r0, r0, #3
	mov	pc, lr
