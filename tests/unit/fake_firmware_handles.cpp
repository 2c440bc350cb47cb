// Handles and their protocols: HandleProtocol, LocateProtocol, LocateHandle
// with its size probe, LocateDevicePath by the longest node-wise prefix,
// DisconnectController; device-path nodes for tests and the Device Path
// From Text protocol.
#include "fake_firmware_state.h"

#include <cstring>

#include "efi/uefi_guids.h"
#include "test_bytes.h"

namespace fake {

namespace {

// With this search type LocateHandle does not look at the protocol, which may then be null.
constexpr uint32_t all_handles = 0;
// A type byte, a subtype byte and a 16-bit length that counts these four bytes as well.
constexpr size_t node_header = 4;

bool same_guid(const efi_guid &a, const efi_guid &b)
{
	return std::memcmp(&a, &b, sizeof a) == 0;
}

// The result points into the list that add_handle appends to, so callers use it at once and do not
// store it.
handle_record *find_handle(state &s, efi_handle handle)
{
	for (handle_record &h : s.handles)
		if (h.handle == handle)
			return &h;
	return nullptr;
}

// Null means that the GUID is not installed; a protocol installed with a null interface looks the
// same to the callers.
void *find_protocol(const handle_record &h, const efi_guid &guid)
{
	for (const auto &[g, interface] : h.protocols)
		if (same_guid(g, guid))
			return interface;
	return nullptr;
}

uint16_t node_length(const uint8_t *node)
{
	// Low byte first, read bytewise because nodes need not be aligned: 0x2a, 0x01 is 0x012a, or
	// 298.
	return (uint16_t)(node[2] | node[3] << 8);
}

// Bytes of a path before its first end node (of the entire path or of an
// instance); a node shorter than its header ends the walk too.
size_t path_length(const uint8_t *path)
{
	size_t length = 0;
	// The length test also guarantees progress, as a node of length 0 would keep the walk in place
	// forever. There is no other bound, so a path has to contain an end node.
	while (path[length] != efi_device_path_end && node_length(path + length) >= node_header)
		length += node_length(path + length);
	return length;
}

// Whether `prefix` (without its end) is a node-wise prefix of `path`.
bool node_prefix(const uint8_t *prefix, const uint8_t *path, size_t path_bytes)
{
	// A prefix that is only an end node has 0 bytes here and matches any path.
	size_t at = 0, prefix_bytes = path_length(prefix);
	while (at < prefix_bytes) {
		uint16_t n = node_length(prefix + at);
		// The order matters: the bounds test keeps the next two from reading past the path's
		// nodes, and equal lengths are needed before the bytes are compared.
		if (at + n > path_bytes || node_length(path + at) != n || std::memcmp(prefix + at, path + at, n) != 0)
			return false;
		at += n;
	}
	return true;
}

efi_status EFIAPI handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("HandleProtocol", {(uint64_t)(uintptr_t)handle, (uint64_t)(uintptr_t)protocol},
			  protocol ? guid_name(*protocol) : "");
	if (c.injected)
		return c.status;
	handle_record *h = find_handle(*fw.s, handle);
	if (!h || !protocol || !interface)
		return c.done(efi_invalid_parameter);
	void *found = find_protocol(*h, *protocol);
	// The handle is known but lacks the protocol; `*interface` is left as it was.
	if (!found)
		return c.done(efi_unsupported);
	*interface = found;
	return c.done(efi_success);
}

efi_status EFIAPI locate_protocol(const efi_guid *protocol, void *registration, void **interface)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("LocateProtocol", {(uint64_t)(uintptr_t)protocol, (uint64_t)(uintptr_t)registration},
			  protocol ? guid_name(*protocol) : "");
	if (c.injected)
		return c.status;
	if (!protocol || !interface)
		return c.done(efi_invalid_parameter);
	// Handles are searched in the order they were added, so the first one made wins.
	// `registration` is recorded with the call but does not affect the search.
	for (const handle_record &h : fw.s->handles)
		if (void *found = find_protocol(h, *protocol)) {
			*interface = found;
			return c.done(efi_success);
		}
	*interface = nullptr;
	return c.done(efi_not_found);
}

efi_status EFIAPI locate_handle(uint32_t search_type, const efi_guid *protocol, void *search_key,
				efi_uintn *buffer_size, efi_handle *buffer)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("LocateHandle",
			  {search_type, (uint64_t)(uintptr_t)protocol, (uint64_t)(uintptr_t)search_key,
			   buffer_size ? *buffer_size : 0, (uint64_t)(uintptr_t)buffer},
			  protocol ? guid_name(*protocol) : "");
	if (c.injected)
		return c.status;
	// `search_key` plays no part, as only the all-handles and by-protocol searches are answered.
	if (!buffer_size || (search_type != all_handles && search_type != efi_by_protocol) ||
	    (search_type == efi_by_protocol && !protocol))
		return c.done(efi_invalid_parameter);
	std::vector<efi_handle> found;
	for (const handle_record &h : fw.s->handles)
		if (search_type == all_handles || find_protocol(h, *protocol))
			found.push_back(h.handle);
	// Tested before the size, so a probe for a protocol that no handle carries gets EFI_NOT_FOUND
	// and not a needed size of 0.
	if (found.empty())
		return c.done(efi_not_found);
	efi_uintn needed = found.size() * sizeof(efi_handle);
	// With three matches and 8-byte handles, a probe of size 0 is told 24, and a second call with
	// 24 gets the handles.
	if (*buffer_size < needed) {
		*buffer_size = needed;
		return c.done(efi_buffer_too_small);
	}
	// Only checked once the size suffices, because a size probe may pass a null buffer.
	if (!buffer)
		return c.done(efi_invalid_parameter);
	std::memcpy(buffer, found.data(), needed);
	*buffer_size = needed;
	return c.done(efi_success);
}

efi_status EFIAPI locate_device_path(const efi_guid *protocol, efi_device_path **device_path, efi_handle *device)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("LocateDevicePath",
			  {(uint64_t)(uintptr_t)protocol, (uint64_t)(uintptr_t)(device_path ? *device_path : nullptr)},
			  protocol ? guid_name(*protocol) : "");
	if (c.injected)
		return c.status;
	if (!protocol || !device_path || !*device_path || !device)
		return c.done(efi_invalid_parameter);
	const uint8_t *path = (const uint8_t *)*device_path;
	// Counts up to the first end node, so only the first instance of a multi-instance path is
	// matched.
	size_t path_bytes = path_length(path);
	const handle_record *best = nullptr;
	size_t best_length = 0;
	for (const handle_record &h : fw.s->handles) {
		const uint8_t *own = (const uint8_t *)find_protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID);
		// A candidate needs a device path of its own as well as the requested protocol.
		if (!own || !find_protocol(h, *protocol) || !node_prefix(own, path, path_bytes))
			continue;
		size_t length = path_length(own);
		// If paths of 20 and 44 bytes both match, the one of 44 wins; on a tie the earlier handle
		// stays. Testing `best` lets a path of length 0 be chosen too.
		if (!best || length > best_length) {
			best = &h;
			best_length = length;
		}
	}
	if (!best)
		return c.done(efi_not_found);
	*device = best->handle;
	*device_path = (efi_device_path *)(path + best_length);
	// `*device_path` now points into the caller's own path, behind the matched nodes. After an
	// exact match that is the end node, which load_file insists on.
	return c.done(efi_success);
}

efi_status EFIAPI disconnect_controller(efi_handle controller, efi_handle driver_image, efi_handle child)
{
	firmware &fw = firmware::live();
	// Looked up before the call is entered so that the record can carry the handle's name.
	handle_record *h = find_handle(*fw.s, controller);
	auto c = fw.enter("DisconnectController",
			  {(uint64_t)(uintptr_t)controller, (uint64_t)(uintptr_t)driver_image, (uint64_t)(uintptr_t)child},
			  h ? h->name : "");
	if (c.injected)
		return c.status;
	if (!h)
		return c.done(efi_invalid_parameter);
	// Disconnecting is only noted: the handle keeps its protocols, and a repeated call is listed
	// again.
	fw.s->disconnected.push_back(controller);
	return c.done(efi_success);
}

// A registered device's nodes and a file-path node for the rest of the
// text; a text that names no device becomes one file-path node, as EDK2
// turns a plain path into one.
efi_device_path *EFIAPI convert_text_to_device_path(const char16_t *text)
{
	firmware &fw = firmware::live();
	std::u16string t = from_units(text);
	auto c = fw.enter("DevicePathFromText.ConvertTextToDevicePath", {(uint64_t)(uintptr_t)text}, utf8(t));
	// The function returns a pointer and no status, so an injected failure shows as null.
	if (c.injected || !text)
		return nullptr;
	const std::pair<std::u16string, bytes> *device = nullptr;
	// The longest registered name that starts the text wins, so a device is preferred to its
	// parent whose name is a prefix of its own.
	for (const auto &d : fw.s->device_names)
		if (t.compare(0, d.first.size(), d.first) == 0 && (!device || d.first.size() > device->first.size()))
			device = &d;
	bytes nodes;
	if (device) {
		// The stored nodes carry an end node, which must go before a file node can follow.
		nodes.assign(device->second.begin(), device->second.begin() + path_length(device->second.data()));
		std::u16string rest = t.substr(device->first.size());
		// One separator is dropped, so a device name alone and the same name with a trailing slash
		// both give just the device.
		if (!rest.empty() && rest[0] == u'/')
			rest.erase(0, 1);
		if (!rest.empty())
			nodes = path::join({nodes, path::file(rest)});
	} else {
		nodes = path::file(t);
	}
	nodes = path::join({nodes, path::end()});
	// The path comes from the pool and belongs to the caller, who has to free it.
	void *copy = fw.allocate_for_stub(efi_boot_services_data, nodes.size());
	if (!copy) {
		c.done(efi_out_of_resources);
		return nullptr;
	}
	std::memcpy(copy, nodes.data(), nodes.size());
	return (efi_device_path *)copy;
}

// Lets tests pass nodes with or without the end node; an empty list becomes a path of just the end
// node.
bytes with_end(const bytes &nodes)
{
	if (nodes.size() >= node_header && nodes[nodes.size() - node_header] == efi_device_path_end)
		return nodes;
	return path::join({nodes, path::end()});
}

} // namespace

namespace path {

bytes node(uint8_t type, uint8_t subtype, const bytes &payload)
{
	// The length includes the header: a 16-byte GUID gives 20, stored as 0x14, 0x00. The payload
	// may have at most 65531 bytes to fit the 16-bit field.
	size_t length = node_header + payload.size();
	bytes out{type, subtype, (uint8_t)length, (uint8_t)(length >> 8)};
	out.insert(out.end(), payload.begin(), payload.end());
	return out;
}

bytes file(const std::u16string &name)
{
	// The terminating null is part of the payload, so a two-character name makes 6 bytes and a
	// node of 10.
	return node(efi_device_path_media, efi_device_path_media_file_path, test_bytes::utf16_bytes(name + u'\0'));
}

bytes vendor_media(const efi_guid &guid)
{
	const uint8_t *g = (const uint8_t *)&guid;
	return node(efi_device_path_media, efi_device_path_media_vendor, bytes(g, g + sizeof guid));
}

bytes vendor_hardware(const efi_guid &guid)
{
	constexpr uint8_t hardware = 1, vendor = 4;
	const uint8_t *g = (const uint8_t *)&guid;
	return node(hardware, vendor, bytes(g, g + sizeof guid));
}

bytes end()
{
	return {efi_device_path_end, efi_device_path_end_entire, 4, 0};
}

bytes end_instance()
{
	return {efi_device_path_end, efi_device_path_end_instance, 4, 0};
}

bytes join(std::initializer_list<bytes> parts)
{
	return test_bytes::concat(parts);
}

} // namespace path

void fill_handle_services(efi_boot_services *boot)
{
	boot->handle_protocol = handle_protocol;
	boot->locate_protocol = locate_protocol;
	boot->locate_handle = locate_handle;
	boot->locate_device_path = locate_device_path;
	boot->disconnect_controller = disconnect_controller;
}

efi_handle firmware::add_handle(const std::string &name)
{
	// A handle is a distinct address in fake RAM; nothing reads through it.
	efi_handle handle = place_zeroed(8);
	// Appending fixes the order in which LocateHandle lists handles and LocateProtocol searches
	// them.
	s->handles.push_back({handle, name, {}});
	return handle;
}

// A GUID is on a handle at most once: installing it again swaps the interface in place. An unknown
// handle is recorded as an error of the test.
void firmware::install(efi_handle handle, const efi_guid &guid, void *interface)
{
	handle_record *h = find_handle(*s, handle);
	if (!h) {
		error("install(" + guid_name(guid) + ") on a handle the fake does not know");
		return;
	}
	for (auto &p : h->protocols)
		if (same_guid(p.first, guid)) {
			p.second = interface;
			return;
		}
	h->protocols.push_back({guid, interface});
}

// An unknown handle or a GUID that is not installed is silently ignored.
void firmware::uninstall(efi_handle handle, const efi_guid &guid)
{
	if (handle_record *h = find_handle(*s, handle))
		for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it)
			if (same_guid(it->first, guid)) {
				h->protocols.erase(it);
				// Leaves at once, as the erased iterator must not be advanced.
				return;
			}
}

void firmware::set_device_path(efi_handle handle, const bytes &nodes)
{
	install(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, place(with_end(nodes)));
}

std::vector<efi_handle> firmware::disconnected() const
{
	return s->disconnected;
}

void firmware::offer_device_path_from_text()
{
	// Repeated calls keep the first protocol, so there is one handle for it.
	if (s->from_text)
		return;
	s->from_text = place_record<efi_device_path_from_text_protocol>();
	s->from_text->convert_text_to_device_path = convert_text_to_device_path;
	install(add_handle("device path from text"), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, s->from_text);
}

void firmware::name_device(const std::u16string &text_name, const bytes &nodes)
{
	// The end node is needed later, when convert_text_to_device_path measures the nodes with
	// path_length.
	s->device_names.push_back({text_name, with_end(nodes)});
}

} // namespace fake
