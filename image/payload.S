@ The compressed kernel: one XZ stream followed by the little-endian word of
@ its unpacked size, both made by the build into one file.

	.section .vetra.payload, "a"
	.incbin	VETRA_PAYLOAD
