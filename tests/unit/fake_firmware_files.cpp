// Volumes with the Simple File System protocol and their files: OpenVolume,
// Open (paths relative to the directory opened, '\' separators, names
// compared without case as FAT does), Read from the file's position,
// GetInfo with EFI_FILE_INFO_ID, Close. Every open handle is tracked.
#include "fake_firmware_state.h"

#include <algorithm>
#include <cstring>

#include "efi/uefi_guids.h"

namespace fake {

namespace {

// Volumes are trees of named nodes in memory that the code under test can only read. The test
// builds them with add_volume and add_file; the code under test gets a root handle from OpenVolume
// and goes on from there with Open. Each open adds its own record to the state's file map, keyed
// by the protocol's address and holding the node and the read position. Later calls find that
// record by the pointer they are given, and a pointer without a record is a test error.
constexpr uint64_t mode_read_write = efi_file_mode_read | efi_file_mode_write;
constexpr uint64_t physical_granule = 4096;

// Folds ASCII letters only, so names that differ in the case of an accented letter do not match.
std::string lower(const std::string &text)
{
	std::string out = text;
	for (char &c : out)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c - 'A' + 'a');
	return out;
}

std::vector<std::string> split(const std::string &path)
{
	std::vector<std::string> parts;
	std::string part;
	// The added separator ends the last component, so it is pushed like the others. "\a\b" gives
	// "", "a" and "b", and callers skip the empty ones.
	for (char c : path + '\\') {
		if (c == '\\') {
			parts.push_back(part);
			part.clear();
		} else {
			part += c;
		}
	}
	return parts;
}

fs_node *child(fs_node *dir, const std::string &name)
{
	for (auto &c : dir->children)
		if (lower(c->name) == lower(name))
			return c.get();
	return nullptr;
}

// The node a path names from `start`; empty components and "." stay.
fs_node *walk(fs_node *root, fs_node *start, const std::string &path)
{
	// A leading '\' starts from the volume's root whatever directory was opened.
	fs_node *node = path.size() && path[0] == '\\' ? root : start;
	for (const std::string &part : split(path)) {
		if (part.empty() || part == ".")
			continue;
		// Stepping on from a file fails, even with "..", so "a.txt\.." names nothing when a.txt is
		// a file.
		if (!node->directory)
			return nullptr;
		if (part == "..") {
			// The root has no parent, so ".." stays there.
			node = node->parent ? node->parent : node;
			continue;
		}
		node = child(node, part);
		if (!node)
			return nullptr;
	}
	return node;
}

std::string node_path(const fs_node *node)
{
	if (!node->parent)
		return "\\";
	std::string parent = node_path(node->parent);
	// The root is already "\", so no second separator is added: "\a", then "\a\b".
	return (parent == "\\" ? parent : parent + "\\") + node->name;
}

std::string describe(const state &s, const open_file &f)
{
	for (const handle_record &h : s.handles)
		if (h.handle == f.volume->handle)
			return h.name + ":" + node_path(f.node);
	return node_path(f.node);
}

// What the log names a file handle by; nothing for a handle not open.
std::string path_of(const state &s, efi_file_protocol *self)
{
	auto it = s.files.find(self);
	return it != s.files.end() ? describe(s, it->second) : "";
}

efi_uintn info_size(const fs_node *node)
{
	// The name follows the fixed part as two-byte units with a terminator: "a.txt" adds (5 + 1) *
	// 2 = 12 bytes.
	return sizeof(efi_file_info) + (utf16(node->name).size() + 1) * 2;
}

// The caller must have checked that the buffer holds info_size bytes, as nothing is checked here.
void fill_info(const fs_node *node, void *buffer)
{
	efi_file_info info{};
	info.size = info_size(node);
	info.file_size = node->reported_size.value_or(node->content.size());
	// Rounds up to whole granules: 0 bytes stay 0, 1 gives 4096 and 4097 gives 8192. It counts the
	// real content even when another file size is reported.
	info.physical_size = (node->content.size() + physical_granule - 1) / physical_granule * physical_granule;
	info.attribute = node->directory ? efi_file_directory : efi_file_archive;
	std::memcpy(buffer, &info, sizeof info);
	std::u16string name = utf16(node->name);
	std::memcpy((uint8_t *)buffer + sizeof info, name.c_str(), (name.size() + 1) * 2);
}

efi_status EFIAPI file_open(efi_file_protocol *self, efi_file_protocol **new_handle, const char16_t *file_name,
			    uint64_t open_mode, uint64_t attributes);
efi_status EFIAPI file_close(efi_file_protocol *self);
efi_status EFIAPI file_read(efi_file_protocol *self, efi_uintn *buffer_size, void *buffer);
efi_status EFIAPI file_get_info(efi_file_protocol *self, const efi_guid *information_type, efi_uintn *buffer_size,
				void *buffer);

efi_file_protocol *open_node(state &s, volume_record *volume, fs_node *node)
{
	auto protocol = std::make_unique<efi_file_protocol>();
	protocol->revision = 0x00010000;
	protocol->open = file_open;
	protocol->close = file_close;
	protocol->read = file_read;
	protocol->get_info = file_get_info;
	// Taken before the move below empties the unique_ptr; the object stays at this address, which
	// is both handle and key.
	efi_file_protocol *p = protocol.get();
	// Reading starts at position 0 and entry 0. The rising serial keeps the order of opening for
	// open_file_list.
	s.files[p] = {std::move(protocol), volume, node, 0, 0, ++s.serial};
	return p;
}

open_file *find_file(firmware &fw, efi_file_protocol *self, const char *member)
{
	auto it = fw.s->files.find(self);
	if (it != fw.s->files.end())
		return &it->second;
	fw.error(std::string(member) + " on a file handle that is not open");
	return nullptr;
}

efi_status EFIAPI file_open(efi_file_protocol *self, efi_file_protocol **new_handle, const char16_t *file_name,
			    uint64_t open_mode, uint64_t attributes)
{
	firmware &fw = firmware::live();
	std::string name = utf8(from_units(file_name));
	auto c = fw.enter("File.Open", {(uint64_t)(uintptr_t)self, open_mode, attributes}, name);
	if (c.injected)
		return c.status;
	open_file *f = find_file(fw, self, "File.Open");
	if (!f || !new_handle || !file_name)
		return c.done(efi_invalid_parameter);
	// Only read, read with write, and those two with create are valid combinations.
	if (open_mode != efi_file_mode_read && open_mode != mode_read_write &&
	    open_mode != (efi_file_mode_create | mode_read_write))
		return c.done(efi_invalid_parameter);
	// From a file, relative names start in its directory. The root is a directory, so a file has a
	// parent.
	fs_node *start = f->node->directory ? f->node : f->node->parent;
	fs_node *node = walk(&f->volume->root, start, name);
	// Nothing opens for writing: an existing path is write protected, and a missing one is not
	// found even with create.
	if (open_mode != efi_file_mode_read)
		return c.done(node ? efi_write_protected : efi_not_found);
	if (!node)
		return c.done(efi_not_found);
	*new_handle = open_node(*fw.s, f->volume, node);
	return c.done(efi_success);
}

efi_status EFIAPI file_close(efi_file_protocol *self)
{
	firmware &fw = firmware::live();
	std::string path = path_of(*fw.s, self);
	auto c = fw.enter("File.Close", {(uint64_t)(uintptr_t)self}, path);
	if (c.injected)
		return c.status;
	if (!find_file(fw, self, "File.Close"))
		return c.done(efi_invalid_parameter);
	// Erasing the record also frees the protocol, so self must not be followed after this.
	fw.s->files.erase(self);
	return c.done(efi_success);
}

efi_status EFIAPI file_read(efi_file_protocol *self, efi_uintn *buffer_size, void *buffer)
{
	firmware &fw = firmware::live();
	std::string path = path_of(*fw.s, self);
	auto c = fw.enter("File.Read", {(uint64_t)(uintptr_t)self, buffer_size ? *buffer_size : 0}, path);
	if (c.injected)
		return c.status;
	open_file *f = find_file(fw, self, "File.Read");
	if (!f || !buffer_size || (*buffer_size && !buffer))
		return c.done(efi_invalid_parameter);
	fs_node *node = f->node;
	if (node->directory) {
		// A directory yields one entry per call, and a size of 0 with success marks the end.
		if (f->next_entry == node->children.size()) {
			*buffer_size = 0;
			return c.done(efi_success);
		}
		const fs_node *entry = node->children[f->next_entry].get();
		// next_entry does not move here, so a retry with the size returned gets the same entry.
		if (*buffer_size < info_size(entry)) {
			*buffer_size = info_size(entry);
			return c.done(efi_buffer_too_small);
		}
		fill_info(entry, buffer);
		*buffer_size = info_size(entry);
		f->next_entry++;
		return c.done(efi_success);
	}
	// With 10 bytes of content and position 8, asking for 4 gives 2, and the next read gives 0
	// with success.
	uint64_t n = std::min<uint64_t>(*buffer_size, node->content.size() - f->position);
	// A limit makes reads come up short before the end of the file, so the caller has to loop; 0
	// means no limit.
	if (node->max_read)
		n = std::min<uint64_t>(n, node->max_read);
	if (n)
		std::memcpy(buffer, node->content.data() + f->position, n);
	f->position += n;
	*buffer_size = n;
	return c.done(efi_success);
}

efi_status EFIAPI file_get_info(efi_file_protocol *self, const efi_guid *information_type, efi_uintn *buffer_size,
				void *buffer)
{
	firmware &fw = firmware::live();
	std::string path = path_of(*fw.s, self);
	auto c = fw.enter("File.GetInfo", {(uint64_t)(uintptr_t)self, buffer_size ? *buffer_size : 0},
			  (information_type ? guid_name(*information_type) + " " : "") + path);
	if (c.injected)
		return c.status;
	open_file *f = find_file(fw, self, "File.GetInfo");
	if (!f || !information_type || !buffer_size)
		return c.done(efi_invalid_parameter);
	if (std::memcmp(information_type, &EFI_FILE_INFO_ID, sizeof(efi_guid)) != 0)
		return c.done(efi_unsupported);
	efi_uintn needed = info_size(f->node);
	// Comes before the buffer check, so a caller can pass size 0 and a null buffer to learn the
	// size needed.
	if (*buffer_size < needed) {
		*buffer_size = needed;
		return c.done(efi_buffer_too_small);
	}
	if (!buffer)
		return c.done(efi_invalid_parameter);
	fill_info(f->node, buffer);
	*buffer_size = needed;
	return c.done(efi_success);
}

efi_status EFIAPI open_volume(efi_simple_file_system_protocol *self, efi_file_protocol **root)
{
	firmware &fw = firmware::live();
	auto it = fw.s->volumes.find(self);
	auto c = fw.enter("SimpleFileSystem.OpenVolume", {(uint64_t)(uintptr_t)self});
	if (c.injected)
		return c.status;
	if (it == fw.s->volumes.end()) {
		fw.error("OpenVolume on a protocol that is no volume of the fake");
		return c.done(efi_invalid_parameter);
	}
	if (!root)
		return c.done(efi_invalid_parameter);
	*root = open_node(*fw.s, it->second.get(), &it->second->root);
	return c.done(efi_success);
}

// Tests know a volume by its handle, while the map is keyed by protocol, hence the search.
volume_record *find_volume(state &s, efi_handle handle)
{
	for (auto &[protocol, volume] : s.volumes)
		if (volume->handle == handle)
			return volume.get();
	return nullptr;
}

// The node at a path of a volume, made (with its directories) when asked.
fs_node *lay(firmware &fw, efi_handle volume, const std::string &path, bool make)
{
	volume_record *v = find_volume(*fw.s, volume);
	if (!v) {
		fw.error("no volume at that handle");
		return nullptr;
	}
	std::string p = path;
	// Tests may write paths with '/'; the tree knows only '\'.
	for (char &ch : p)
		if (ch == '/')
			ch = '\\';
	std::vector<std::string> parts;
	for (const std::string &part : split(p))
		if (!part.empty())
			parts.push_back(part);
	fs_node *node = &v->root;
	for (size_t i = 0; i < parts.size(); i++) {
		fs_node *next = child(node, parts[i]);
		if (!next && make) {
			auto n = std::make_unique<fs_node>();
			n->name = parts[i];
			// Only the last part becomes a file: "efi/boot/x.efi" makes directories efi and boot,
			// then the file x.efi. Nodes that exist are used as they are.
			n->directory = i + 1 < parts.size();
			n->parent = node;
			next = n.get();
			node->children.push_back(std::move(n));
		}
		if (!next) {
			fw.error("no file " + path + " on the volume");
			return nullptr;
		}
		node = next;
	}
	return node;
}

} // namespace

efi_handle firmware::add_volume(const bytes &device_nodes, const std::u16string &text_name)
{
	// Unnamed volumes are numbered by how many exist: "volume 0", then "volume 1".
	std::string name = text_name.empty() ? "volume " + std::to_string(s->volumes.size()) : utf8(text_name);
	efi_handle handle = add_handle(name);
	auto protocol = place_record<efi_simple_file_system_protocol>();
	protocol->revision = 0x00010000;
	protocol->open_volume = open_volume;
	auto volume = std::make_unique<volume_record>();
	volume->handle = handle;
	// Without this, walk would refuse to step down from the root.
	volume->root.directory = true;
	s->volumes[protocol] = std::move(volume);
	install(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, protocol);
	set_device_path(handle, device_nodes);
	if (!text_name.empty())
		name_device(text_name, device_nodes);
	return handle;
}

// Adding a path again, in whatever ASCII case, replaces the content and keeps the node with its
// first spelling and any read limit.
void firmware::add_file(efi_handle volume, const std::string &path, const bytes &content)
{
	if (fs_node *node = lay(*this, volume, path, true))
		node->content = content;
}

void firmware::set_own_volume(efi_handle volume)
{
	s->loaded_image->device_handle = volume;
}

void firmware::limit_reads(efi_handle volume, const std::string &path, efi_uintn bytes)
{
	if (fs_node *node = lay(*this, volume, path, false))
		node->max_read = bytes;
}

// Changes only the file size that GetInfo and directory reads report; Read still ends at the real
// content.
void firmware::overstate_size(efi_handle volume, const std::string &path, uint64_t reported_size)
{
	if (fs_node *node = lay(*this, volume, path, false))
		node->reported_size = reported_size;
}

std::vector<std::pair<uint64_t, std::string>> open_file_list(const state &s)
{
	std::vector<std::pair<uint64_t, std::string>> out;
	for (const auto &[protocol, f] : s.files)
		out.push_back({f.serial, describe(s, f)});
	// Pairs compare by serial first, which gives the order of opening.
	std::sort(out.begin(), out.end());
	return out;
}

std::vector<std::string> firmware::open_files() const
{
	std::vector<std::string> out;
	for (const auto &[serial, name] : open_file_list(*s))
		out.push_back(name);
	return out;
}

} // namespace fake
