// The Memory Attribute protocol of fake_memory_attribute.h.
#include "fake_memory_attribute.h"

#include "efi/uefi_guids.h"

namespace fake {

namespace {

// The only bits change() accepts. A request with another bit set is refused whole, even if it also
// names one of these.
constexpr uint64_t settable = efi_memory_rp | efi_memory_ro | efi_memory_xp;

// The interface in firmware memory, with the way back to its owner.
struct protocol_record {
	// Must stay the first member: owner_of() casts the protocol pointer back to the record, which
	// works only while both share one address.
	efi_memory_attribute_protocol protocol;
	memory_attribute_protocol *owner;
};

memory_attribute_protocol &owner_of(efi_memory_attribute_protocol *self)
{
	return *((protocol_record *)self)->owner;
}

// The last test refuses a range whose end wraps: base 0xfffffffffffff000 with length 0x1000 sums
// to 0. The page loops below compare against base + length and count on this.
bool page_range(uint64_t base, uint64_t length)
{
	return length != 0 && base % efi_page_size == 0 && length % efi_page_size == 0 && base + length > base;
}

efi_status EFIAPI get_memory_attributes(efi_memory_attribute_protocol *self, efi_physical_address base,
					uint64_t length, uint64_t *attributes)
{
	auto c = firmware::live().enter("MemoryAttribute.GetMemoryAttributes", {base, length});
	if (c.injected)
		return c.status;
	if (!page_range(base, length) || !attributes)
		return c.done(efi_invalid_parameter);
	memory_attribute_protocol &m = owner_of(self);
	uint64_t first = m.attributes_at(base);
	// All pages must agree with the first one. A mixed range answers EFI_NO_MAPPING and leaves
	// *attributes unwritten.
	for (uint64_t page = base; page < base + length; page += efi_page_size)
		if (m.attributes_at(page) != first)
			return c.done(efi_no_mapping);
	*attributes = first;
	return c.done(efi_success);
}

// Does the work of both SetMemoryAttributes and ClearMemoryAttributes; `name` is what the call is
// entered under. Arguments are checked before the first page changes, so a refused call changes
// nothing.
efi_status change(const char *name, efi_memory_attribute_protocol *self, efi_physical_address base, uint64_t length,
		  uint64_t attributes, bool set)
{
	auto c = firmware::live().enter(name, {base, length, attributes});
	if (c.injected)
		return c.status;
	if (!page_range(base, length) || attributes == 0 || (attributes & ~settable))
		return c.done(efi_invalid_parameter);
	memory_attribute_protocol &m = owner_of(self);
	for (uint64_t page = base; page < base + length; page += efi_page_size) {
		uint64_t now = m.attributes_at(page);
		// With RO and XP present, setting RP gives all three, while clearing XP leaves RO.
		// Clearing a page that had no entry stores 0, which reads the same as no entry.
		m.pages[page] = set ? now | attributes : now & ~attributes;
	}
	return c.done(efi_success);
}

efi_status EFIAPI set_memory_attributes(efi_memory_attribute_protocol *self, efi_physical_address base,
					uint64_t length, uint64_t attributes)
{
	return change("MemoryAttribute.SetMemoryAttributes", self, base, length, attributes, true);
}

efi_status EFIAPI clear_memory_attributes(efi_memory_attribute_protocol *self, efi_physical_address base,
					  uint64_t length, uint64_t attributes)
{
	return change("MemoryAttribute.ClearMemoryAttributes", self, base, length, attributes, false);
}

} // namespace

memory_attribute_protocol::memory_attribute_protocol(firmware &f) : fw(f), handle(f.add_handle("memory attribute"))
{
	protocol_record *record = fw.place_record<protocol_record>();
	record->protocol.get_memory_attributes = get_memory_attributes;
	record->protocol.set_memory_attributes = set_memory_attributes;
	record->protocol.clear_memory_attributes = clear_memory_attributes;
	// The record keeps the object's address, so the object must stay where it was built for as
	// long as the protocol is installed.
	record->owner = this;
	fw.install(handle, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &record->protocol);
}

memory_attribute_protocol::~memory_attribute_protocol()
{
	fw.uninstall(handle, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID);
}

// Replaces the attributes instead of adding to them, and checks nothing. The base must be page
// aligned, because attributes_at() looks up only aligned keys.
void memory_attribute_protocol::set(uint64_t base, uint64_t length, uint64_t attributes)
{
	for (uint64_t page = base; page < base + length; page += efi_page_size)
		pages[page] = attributes;
}

uint64_t memory_attribute_protocol::attributes_at(uint64_t address) const
{
	// Rounds down to the start of the page: 0x1234 is looked up as 0x1000. A page without an entry
	// has no attributes.
	auto it = pages.find(address / efi_page_size * efi_page_size);
	return it == pages.end() ? 0 : it->second;
}

} // namespace fake
