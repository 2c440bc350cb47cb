// PCI I/O devices: GetLocation and 16-bit reads and writes of the class
// code (0x0a) and the command register (0x04), each able to fail.
#include "fake_firmware_state.h"

#include <cstring>

#include "efi/uefi_guids.h"

namespace fake {

namespace {

constexpr uint32_t command_offset = 0x04;
constexpr uint32_t class_offset = 0x0a;

// Devices are keyed by the address of their protocol. An unknown pointer is noted as an error of
// the code under test and gives null, which the callers turn into EFI_INVALID_PARAMETER.
pci_device *find(firmware &fw, efi_pci_io_protocol *self)
{
	auto it = fw.s->pci.find(self);
	if (it != fw.s->pci.end())
		return &it->second.second;
	fw.error("PCI I/O call on a protocol that is no device of the fake");
	return nullptr;
}

efi_status EFIAPI get_location(efi_pci_io_protocol *self, efi_uintn *segment, efi_uintn *bus, efi_uintn *device,
			       efi_uintn *function)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("PciIo.GetLocation", {(uint64_t)(uintptr_t)self});
	// An injected answer ends the call before the device is looked up or an output is written.
	if (c.injected)
		return c.status;
	pci_device *d = find(fw, self);
	if (!d || !segment || !bus || !device || !function)
		return c.done(efi_invalid_parameter);
	// Checked before the outputs are written, so a failing call leaves all four as they were.
	if (d->location_fails)
		return c.done(efi_device_error);
	*segment = d->segment;
	*bus = d->bus;
	*device = d->device;
	*function = d->function;
	return c.done(efi_success);
}

efi_status EFIAPI pci_read(efi_pci_io_protocol *self, uint32_t width, uint32_t offset, efi_uintn count, void *buffer)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("PciIo.Pci.Read", {(uint64_t)(uintptr_t)self, width, offset, count});
	if (c.injected)
		return c.status;
	pci_device *d = find(fw, self);
	if (!d || !buffer || width != efi_pci_io_width_uint16 || count != 1)
		return c.done(efi_invalid_parameter);
	uint16_t value;
	// A register whose fail flag is set falls through to the last branch, so it answers
	// EFI_DEVICE_ERROR just as an offset the fake does not have.
	if (offset == class_offset && !d->class_read_fails)
		value = d->class_code;
	else if (offset == command_offset && !d->command_read_fails)
		value = d->command;
	else
		return c.done(efi_device_error);
	std::memcpy(buffer, &value, sizeof value);
	return c.done(efi_success);
}

efi_status EFIAPI pci_write(efi_pci_io_protocol *self, uint32_t width, uint32_t offset, efi_uintn count, void *buffer)
{
	firmware &fw = firmware::live();
	uint16_t value = 0;
	// The value is fetched ahead of enter() so that it can be among the recorded arguments. A null
	// buffer is recorded as 0 and refused further down.
	if (buffer)
		std::memcpy(&value, buffer, sizeof value);
	auto c = fw.enter("PciIo.Pci.Write", {(uint64_t)(uintptr_t)self, width, offset, count, value});
	if (c.injected)
		return c.status;
	pci_device *d = find(fw, self);
	if (!d || !buffer || width != efi_pci_io_width_uint16 || count != 1)
		return c.done(efi_invalid_parameter);
	// Only the command register can be written; the class code offset fails like an unknown one.
	if (offset != command_offset || d->write_fails)
		return c.done(efi_device_error);
	d->command = value;
	return c.done(efi_success);
}

} // namespace

efi_handle firmware::add_pci_device(const pci_device &device)
{
	// Bus 2, device 0, function 0 gives "pci 2:0.0". The numbers are decimal and the segment is
	// left out.
	efi_handle handle = add_handle("pci " + std::to_string(device.bus) + ":" + std::to_string(device.device) + "." +
				       std::to_string(device.function));
	auto protocol = place_record<efi_pci_io_protocol>();
	protocol->get_location = get_location;
	protocol->pci_read = pci_read;
	protocol->pci_write = pci_write;
	// The device is copied in. Later changes to the caller's object have no effect; pci() gives
	// access to the stored copy.
	s->pci[protocol] = {handle, device};
	install(handle, EFI_PCI_IO_PROTOCOL_GUID, protocol);
	return handle;
}

// Searches by handle, since the map is keyed by protocol. The reference is to the stored device,
// so a test can set its fail flags between calls, and it stays valid when more devices are added.
pci_device &firmware::pci(efi_handle handle)
{
	for (auto &[protocol, entry] : s->pci)
		if (entry.first == handle)
			return entry.second;
	error("pci(): no PCI device at that handle");
	static pci_device none;
	return none;
}

} // namespace fake
