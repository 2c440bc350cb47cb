// Configuration tables: a real array in fake RAM, which the system table
// points at, kept by InstallConfigurationTable as UEFI says (a GUID present
// is replaced, a null table removes it, removing what is absent answers
// EFI_NOT_FOUND).
#include "fake_firmware_state.h"

#include <cstring>

namespace fake {

namespace {

// Serves both the boot service and the test's own install_table(). The entry count in the system
// table is the only record of how much of the array is in use.
efi_status install_entry(state &s, const efi_guid &guid, void *table)
{
	efi_system_table *st = s.system_table;
	size_t count = st->number_of_table_entries;
	for (size_t i = 0; i < count; i++) {
		if (std::memcmp(&s.tables[i].vendor_guid, &guid, sizeof guid) != 0)
			continue;
		if (table) {
			s.tables[i].vendor_table = table;
		} else {
			// Closes the gap and keeps the order: with three entries and i = 0, two move down and
			// slot 2 is zeroed. For the last entry the move is of zero bytes.
			std::memmove(&s.tables[i], &s.tables[i + 1], (count - i - 1) * sizeof *s.tables);
			std::memset(&s.tables[count - 1], 0, sizeof *s.tables);
			st->number_of_table_entries = count - 1;
		}
		return efi_success;
	}
	if (!table)
		return efi_not_found;
	// Only a new GUID needs a free slot, so replacing and removing still work when the array is
	// full.
	if (count == s.table_capacity)
		return efi_out_of_resources;
	s.tables[count].vendor_guid = guid;
	s.tables[count].vendor_table = table;
	st->number_of_table_entries = count + 1;
	return efi_success;
}

efi_status EFIAPI install_configuration_table(const efi_guid *guid, void *table)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("InstallConfigurationTable", {(uint64_t)(uintptr_t)guid, (uint64_t)(uintptr_t)table},
			  guid ? guid_name(*guid) : "null GUID");
	if (c.injected)
		return c.status;
	if (!guid)
		return c.done(efi_invalid_parameter);
	return c.done(install_entry(*fw.s, *guid, table));
}

} // namespace

void fill_table_services(efi_boot_services *boot)
{
	boot->install_configuration_table = install_configuration_table;
}

// Does not pass through enter(), so a test's own setup is not recorded as a call and uses up no
// injected failure.
void firmware::install_table(const efi_guid &guid, void *table)
{
	if (install_entry(*s, guid, table) != efi_success)
		error("install_table(" + guid_name(guid) + ") failed");
}

void *firmware::table(const efi_guid &guid) const
{
	for (const efi_configuration_table &t : tables())
		if (std::memcmp(&t.vendor_guid, &guid, sizeof guid) == 0)
			return t.vendor_table;
	return nullptr;
}

// A copy of the entries in use; it does not follow later installs.
std::vector<efi_configuration_table> firmware::tables() const
{
	return {s->tables, s->tables + s->system_table->number_of_table_entries};
}

} // namespace fake
