#include "efi/secure_boot.h"

#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"

namespace {

// One byte: a longer variable answers EFI_BUFFER_TOO_SMALL and counts as
// unreadable.
efi_status read_byte_variable(const char16_t *name, const efi_guid &vendor, uint32_t *attributes, uint8_t *value)
{
	efi_uintn size = 1;
	return system_table->runtime_services->get_variable(name, &vendor, attributes, &size, value);
}

} // namespace

secure_boot_state query_secure_boot_state()
{
	uint8_t secure_boot;
	efi_status status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
	if (status == efi_not_found)
		return secure_boot_off;
	if (status != efi_success) {
		stub_log(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
		return secure_boot_undetermined;
	}

	// An unreadable "SetupMode" leaves the byte at 0: not in setup mode.
	uint8_t setup_mode = 0;
	read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
	if (secure_boot == 0 || setup_mode == 1)
		return secure_boot_off;

	// Only a volatile value counts: a non-volatile one could have been
	// planted before this boot.
	uint8_t mok_state;
	uint32_t attributes;
	status = read_byte_variable(u"MokSBStateRT", mok_variable_guid, &attributes, &mok_state);
	if (status == efi_success && !(attributes & efi_variable_non_volatile) && mok_state == 1)
		return secure_boot_off;
	stub_log(LOG_INFO "UEFI Secure Boot is enabled.\n");
	return secure_boot_on;
}
