// What the rest of the boot image gives the EFI stub, on the host: the
// payload's size word, which a test sets, and the decompressor's hand-over
// entry, which records its registers and returns control to the test (the
// real one never returns).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "efi/uefi_types.h"

namespace fake {

// The unpacked kernel's size in the payload's size word; reset to 4 MiB.
void set_unpacked_kernel_size(uint32_t size);

// The registers of the call of enter_decompressor.
struct handover {
	uint32_t r0; // kernel address
	void *r1;    // device tree
	uint32_t r2; // its size
	bool boot_services_left;
};

struct outcome {
	std::optional<handover> entered; // the stub entered the decompressor
	efi_status status;		  // what the body returned otherwise
};

// Runs `body`, which calls into the stub, until it returns or the stub
// enters the decompressor. The body must own nothing with a destructor:
// the hand-over leaves its frames without unwinding them.
outcome run_to_handover(const std::function<efi_status()> &body);

} // namespace fake
