// The fake firmware's Memory Attribute protocol: the RP, RO and XP
// attributes of pages, read for a range and set or cleared on one, with
// the argument rules of the UEFI members. Its members are recorded as
// "MemoryAttribute.GetMemoryAttributes", "MemoryAttribute.SetMemoryAttributes"
// and "MemoryAttribute.ClearMemoryAttributes" (arguments: base, length,
// attributes) and fail on demand through firmware::fail like every service.
#pragma once

#include <map>

#include "fake_firmware.h"

namespace fake {

constexpr uint64_t efi_memory_rp = 0x2000;
constexpr efi_status efi_no_mapping = efi_error_bit | 23;

class memory_attribute_protocol {
public:
	// Installs the protocol on a handle of its own, where it stays while
	// this lives; every page starts with no attribute.
	explicit memory_attribute_protocol(firmware &fw);
	~memory_attribute_protocol();
	memory_attribute_protocol(const memory_attribute_protocol &) = delete;
	memory_attribute_protocol &operator=(const memory_attribute_protocol &) = delete;

	// The attributes of every page of the range (page-aligned).
	void set(uint64_t base, uint64_t length, uint64_t attributes);
	uint64_t attributes_at(uint64_t address) const;

	std::map<uint64_t, uint64_t> pages; // page address -> attributes; absent: none

private:
	firmware &fw;
	efi_handle handle;
};

} // namespace fake
