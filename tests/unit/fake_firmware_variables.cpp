// Variables of the runtime services, by UTF-16 name and vendor GUID, with
// the size rules of GetVariable and deletion by SetVariable of size 0.
// After ExitBootServices only runtime-access variables are seen.
#include "fake_firmware_state.h"

#include <cstring>

namespace fake {

namespace {

std::pair<std::u16string, std::string> key(const std::u16string &name, const efi_guid &vendor)
{
	// The GUID goes in as raw bytes with an explicit length, so zero bytes inside it do not cut
	// the key short.
	return {name, std::string((const char *)&vendor, sizeof vendor)};
}

efi_status EFIAPI get_variable(const char16_t *name, const efi_guid *vendor, uint32_t *attributes,
			       efi_uintn *data_size, void *data)
{
	firmware &fw = firmware::live();
	std::u16string n = from_units(name);
	// The call is entered before its arguments are checked, so a null data_size is passed on as 0
	// instead of being dereferenced.
	auto c = fw.enter("GetVariable", {data_size ? *data_size : 0, (uint64_t)(uintptr_t)data},
			  utf8(n) + (vendor ? " " + guid_name(*vendor) : ""), true);
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!name || !vendor || !data_size)
		return c.done(efi_invalid_parameter);
	auto it = s.variables.find(key(n, *vendor));
	// A boot-only variable stays in the map after exit but is reported as not found.
	if (it == s.variables.end() || (s.exited && !(it->second.attributes & efi_variable_runtime_access)))
		return c.done(efi_not_found);
	const variable &v = it->second;
	if (attributes)
		*attributes = v.attributes;
	// This comes before the null check on data, so a caller can probe with size 0 and a null
	// buffer: for a 6-byte variable it gets efi_buffer_too_small and *data_size = 6. Attributes
	// are already filled in by then.
	if (*data_size < v.data.size()) {
		*data_size = v.data.size();
		return c.done(efi_buffer_too_small);
	}
	if (!data)
		return c.done(efi_invalid_parameter);
	std::memcpy(data, v.data.data(), v.data.size());
	*data_size = v.data.size();
	return c.done(efi_success);
}

efi_status EFIAPI set_variable(const char16_t *name, const efi_guid *vendor, uint32_t attributes,
			       efi_uintn data_size, const void *data)
{
	firmware &fw = firmware::live();
	std::u16string n = from_units(name);
	auto c = fw.enter("SetVariable", {attributes, data_size, (uint64_t)(uintptr_t)data},
			  utf8(n) + (vendor ? " " + guid_name(*vendor) : ""), true);
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!name || !*name || !vendor || (data_size && !data))
		return c.done(efi_invalid_parameter);
	auto k = key(n, *vendor);
	// Zero attributes delete too, even when data is given. Deleting a name that is not there gives
	// efi_not_found.
	if (data_size == 0 || attributes == 0) {
		if (!s.variables.erase(k))
			return c.done(efi_not_found);
		return c.done(efi_success);
	}
	if ((attributes & efi_variable_runtime_access) && !(attributes & efi_variable_bootservice_access))
		return c.done(efi_invalid_parameter);
	// An existing variable has both attributes and contents replaced; nothing is appended.
	s.variables[k] = {attributes, bytes((const uint8_t *)data, (const uint8_t *)data + data_size)};
	return c.done(efi_success);
}

} // namespace

void fill_variable_services(efi_runtime_services *runtime)
{
	runtime->get_variable = get_variable;
	runtime->set_variable = set_variable;
}

// Writes straight to the map, without the argument checks or deletion rules of the service, so
// empty data is stored as an empty variable.
void firmware::set_variable(const std::u16string &name, const efi_guid &vendor, uint32_t attributes,
			    const bytes &data)
{
	s->variables[key(name, vendor)] = {attributes, data};
}

// Returns a copy, and finds boot-only variables even after exit.
std::optional<variable> firmware::find_variable(const std::u16string &name, const efi_guid &vendor) const
{
	auto it = s->variables.find(key(name, vendor));
	if (it == s->variables.end())
		return std::nullopt;
	return it->second;
}

} // namespace fake
