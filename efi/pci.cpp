#include "efi/pci.h"

#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

namespace {

// Configuration space: the class word (sub-class, then base class) and the
// command register.
constexpr uint32_t class_offset = 0x0a;
constexpr uint32_t command_offset = 0x04;
constexpr uint16_t class_vga = 0x0300;
constexpr uint16_t class_pci_bridge = 0x0604;
constexpr uint16_t command_bus_master = 0x4;

efi_status locate_pci_handles(efi_uintn *size, efi_handle *handles)
{
	return boot_services()->locate_handle(efi_by_protocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, size, handles);
}

efi_pci_io_protocol *pci_io_of(efi_handle handle)
{
	void *pci = nullptr;
	if (boot_services()->handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != efi_success)
		return nullptr;
	return (efi_pci_io_protocol *)pci;
}

efi_status read_config_word(efi_pci_io_protocol *pci, uint32_t offset, uint16_t *value)
{
	return pci->pci_read(pci, efi_pci_io_width_uint16, offset, 1, value);
}

// A device off bus 0 loses its driver, unless it is a VGA controller, which
// may be the console.
void disconnect_off_bus_zero(efi_handle handle)
{
	efi_pci_io_protocol *pci = pci_io_of(handle);
	if (!pci)
		return;
	efi_uintn segment, bus, device, function;
	if (pci->get_location(pci, &segment, &bus, &device, &function) != efi_success || bus == 0)
		return;
	uint16_t device_class;
	if (read_config_word(pci, class_offset, &device_class) != efi_success || device_class == class_vga)
		return;
	boot_services()->disconnect_controller(handle, nullptr, nullptr);
}

void clear_bridge_bus_master(efi_handle handle)
{
	efi_pci_io_protocol *pci = pci_io_of(handle);
	if (!pci)
		return;
	uint16_t device_class, command;
	if (read_config_word(pci, class_offset, &device_class) != efi_success || device_class != class_pci_bridge)
		return;
	if (read_config_word(pci, command_offset, &command) != efi_success || !(command & command_bus_master))
		return;
	command &= (uint16_t)~command_bus_master;
	if (pci->pci_write(pci, efi_pci_io_width_uint16, command_offset, 1, &command) != efi_success)
		stub_log(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void clear_bridge_bus_masters()
{
	efi_uintn size = 0;
	efi_status status = locate_pci_handles(&size, nullptr);
	if (status == efi_success || status == efi_not_found)
		return;
	if (status != efi_buffer_too_small) {
		stub_log(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
		return;
	}
	efi_handle *handles;
	if (boot_services()->allocate_pool(efi_loader_data, size, (void **)&handles) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
		return;
	}
	// Only what the filling call reports having written counts, and never
	// more than the buffer holds.
	efi_uintn filled = size;
	if (locate_pci_handles(&filled, handles) != efi_success) {
		stub_log(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
	} else {
		efi_uintn count = (filled < size ? filled : size) / sizeof *handles;
		// Drivers stop first, so that none still runs behind a bridge that
		// no longer forwards its DMA.
		for (efi_uintn i = 0; i < count; i++)
			disconnect_off_bus_zero(handles[i]);
		for (efi_uintn i = 0; i < count; i++)
			clear_bridge_bus_master(handles[i]);
	}
	boot_services()->free_pool(handles);
}
