// An RNG protocol for the fake firmware: GetRNG by the raw algorithm or the
// default one, each answering as the test says and filling its own byte.
#pragma once

#include "fake_firmware.h"

namespace fake {

struct rng_behaviour {
	efi_status raw = efi_success; // efi_unsupported: no raw algorithm
	efi_status default_algorithm = efi_success;
	uint8_t raw_byte = 0x5a;
	uint8_t default_byte = 0xa5;
};

efi_handle offer_rng(firmware &fw, const rng_behaviour &behaviour);

} // namespace fake
