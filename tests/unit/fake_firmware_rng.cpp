/*
 * Puts an RNG protocol on a handle of its own; GetRNG finds the test's chosen behaviour by casting
 * the protocol pointer back to the device around it, then fills the buffer with one repeated byte.
 */
#include "fake_firmware_rng.h"

#include <cstring>

#include "efi/uefi_guids.h"

namespace fake {

namespace {

struct rng_device {
	efi_rng_protocol protocol; // first, so that the protocol is the device
	rng_behaviour behaviour;
};

efi_status EFIAPI get_rng(efi_rng_protocol *self, const efi_guid *algorithm, efi_uintn length, uint8_t *value)
{
	bool raw = algorithm && std::memcmp(algorithm, &EFI_RNG_ALGORITHM_RAW, sizeof *algorithm) == 0;
	auto c = firmware::live().enter("Rng.GetRNG", {length}, algorithm ? guid_name(*algorithm) : "default");
	if (c.injected)
		return c.status;
	const rng_behaviour &b = reinterpret_cast<rng_device *>(self)->behaviour;
	// A null algorithm means the default one; a named one other than raw is refused.
	if (algorithm && !raw)
		return c.done(efi_unsupported);
	efi_status status = raw ? b.raw : b.default_algorithm;
	// On a configured failure the buffer stays untouched.
	if (status == efi_success)
		std::memset(value, raw ? b.raw_byte : b.default_byte, length);
	return c.done(status);
}

} // namespace

efi_handle offer_rng(firmware &fw, const rng_behaviour &behaviour)
{
	efi_handle handle = fw.add_handle("rng");
	auto device = fw.place_record<rng_device>();
	device->protocol.get_rng = get_rng;
	device->behaviour = behaviour;
	fw.install(handle, EFI_RNG_PROTOCOL_GUID, &device->protocol);
	return handle;
}

} // namespace fake
