// Characters to a PL011 UART at VETRA_PL011_BASE: wait while the transmit
// FIFO is full, then write the data register.
#include "char_output.h"

#include <stdint.h>

namespace {
constexpr uintptr_t data_register = 0x00;
constexpr uintptr_t flag_register = 0x18;
constexpr uint32_t transmit_fifo_full = 1u << 5;

volatile uint32_t &uart(uintptr_t offset)
{
	return *reinterpret_cast<volatile uint32_t *>(VETRA_PL011_BASE + offset);
}
}

extern "C" void char_output(char c)
{
	while (uart(flag_register) & transmit_fifo_full) {
	}
	uart(data_register) = static_cast<uint8_t>(c);
}
