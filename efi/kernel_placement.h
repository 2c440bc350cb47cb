// The reservation into which the decompressor unpacks the kernel: 32 MiB
// from kernel_base + 12 KiB, kernel_base a multiple of 2 MiB, the kernel
// itself from kernel_base + 32 KiB.
#pragma once

#include "efi/uefi_types.h"

constexpr uint32_t kernel_ram_offset = 0x8000;
constexpr uint32_t reserve_offset = 0x3000;
constexpr uint32_t reserve_length_bytes = 0x2000000;
// What the unpacked kernel may occupy: from image_addr to the end of the
// reservation.
constexpr uint32_t kernel_room = reserve_length_bytes - (kernel_ram_offset - reserve_offset);

// The payload's size word: the unpacked kernel's size, little-endian, at an
// address with no alignment guarantee.
extern "C" const uint8_t payload_size_word[];
// The kernel's zero-initialised size beyond its unpacked bytes, from the
// image's extension record: the kernel clears it, so it needs room too.
extern "C" const uint32_t kernel_bss_size;

efi_status place_decompressed_kernel(uint32_t *image_addr, uint32_t *reserve_addr, uint32_t *reserve_length);
