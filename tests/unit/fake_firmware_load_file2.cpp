// Load File 2 on the initrd device: a handle whose device path is the
// vendor media node of the initrd GUID. LoadFile must be given the
// remaining path (the end node) and answers a size probe with
// EFI_BUFFER_TOO_SMALL and the size, as EDK2 does.
#include "fake_firmware_state.h"

#include <cstring>

#include "efi/uefi_guids.h"

namespace fake {

namespace {

efi_status EFIAPI load_file(efi_load_file2_protocol *self, efi_device_path *file_path, uint8_t boot_policy,
			    efi_uintn *buffer_size, void *buffer)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("LoadFile2.LoadFile", {(uint64_t)(uintptr_t)self, (uint64_t)(uintptr_t)file_path, boot_policy,
						 buffer_size ? *buffer_size : 0, (uint64_t)(uintptr_t)buffer});
	if (c.injected)
		return c.status;
	auto it = fw.s->initrds.find(self);
	if (it == fw.s->initrds.end()) {
		fw.error("LoadFile on a protocol that is no Load File 2 of the fake");
		return c.done(efi_invalid_parameter);
	}
	if (boot_policy)
		return c.done(efi_unsupported);
	if (!buffer_size || !file_path)
		return c.done(efi_invalid_parameter);
	if (file_path->type != efi_device_path_end || file_path->subtype != efi_device_path_end_entire)
		return c.done(efi_not_found);
	const bytes &content = it->second.content;
	if (!buffer || *buffer_size < content.size()) {
		*buffer_size = content.size();
		return c.done(efi_buffer_too_small);
	}
	std::memcpy(buffer, content.data(), content.size());
	*buffer_size = content.size() + it->second.overstated_by;
	return c.done(efi_success);
}

} // namespace

efi_handle firmware::offer_initrd(const bytes &content, efi_uintn overstated_by)
{
	efi_handle handle = add_handle("initrd");
	auto protocol = place_record<efi_load_file2_protocol>();
	protocol->load_file = load_file;
	s->initrds[protocol] = {content, overstated_by};
	set_device_path(handle, path::vendor_media(VETRA_EFI_INITRD_MEDIA_GUID));
	install(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, protocol);
	return handle;
}

} // namespace fake
