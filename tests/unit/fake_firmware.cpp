// The fake firmware's core: fake RAM below 4 GiB, the firmware's own
// records in it, the system table, the call log, failure injection, test
// errors and the leak check.
#include "fake_firmware_state.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "efi/uefi_guids.h"
#include "test_bytes.h"

namespace fake {

namespace {

// The constructor sets this and the destructor clears it; the service functions reach their state
// through it, by way of live().
firmware *live_firmware = nullptr;

constexpr uint64_t four_gib = 0x100000000ull;
// Firmware records and placed bytes: boot-services data at the top of RAM.
constexpr uint64_t arena_size = 2u << 20;
constexpr size_t table_capacity = 64;
// Placed bytes are 8-byte aligned with at least one poisoned granule
// between neighbours.
constexpr uint64_t placement_gap = 8;

// The array bound of 9 admits exactly eight characters and the NUL. The loop runs from the last
// character down, so the first lands in the lowest byte and the value reads as text in
// little-endian memory: "BOOTSERV" gives 0x56524553544f4f42.
constexpr uint64_t signature(const char (&text)[9])
{
	uint64_t value = 0;
	for (int i = 7; i >= 0; i--)
		value = value << 8 | (uint8_t)text[i];
	return value;
}

[[noreturn]] void fatal(const std::string &message)
{
	std::fprintf(stderr, "fake firmware: %s\n", message.c_str());
	std::abort();
}

// Fake RAM at a fixed low address where possible, so that addresses are
// the same from run to run; any address below 4 GiB otherwise.
uint8_t *map_low_ram(uint64_t size)
{
	const uint64_t hints[] = {0x40000000, 0x60000000, 0x20000000, 0x80000000};
	const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
	for (uint64_t hint : hints) {
		// With MAP_FIXED_NOREPLACE the kernel refuses an occupied range instead of replacing what
		// is mapped there, so the next hint gets its turn.
		void *p = mmap((void *)(uintptr_t)hint, size, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
		if (p == MAP_FAILED)
			continue;
		if ((uint64_t)(uintptr_t)p == hint)
			return (uint8_t *)p;
		// A kernel that does not know the flag takes the address as a mere hint and may map
		// elsewhere; that mapping is given back.
		munmap(p, size);
	}
	int low_flags = flags;
#ifdef MAP_32BIT
	// Where the platform has this flag, it asks for a low address; elsewhere the check after the
	// mapping has to decide.
	low_flags |= MAP_32BIT;
#endif
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, low_flags, -1, 0);
	// The end is exclusive, so RAM that stops exactly at 4 GiB still passes.
	if (p != MAP_FAILED && (uint64_t)(uintptr_t)p + size <= four_gib)
		return (uint8_t *)p;
	fatal("no room for fake RAM below 4 GiB");
}

void set_header(efi_table_header &h, uint64_t sig, uint32_t size)
{
	h.signature = sig;
	h.revision = 0x00020046; // 2.70
	h.header_size = size;
}

// The end address is printed exclusive: 0x1000-0x3000 is 2 pages.
std::string describe_pages(const range &r)
{
	return "pages " + hex(r.start) + "-" + hex(r.end) + " (" + std::to_string((r.end - r.start) / efi_page_size) +
	       " pages, " + memory_type_name(r.type) + ")";
}

} // namespace

std::string hex(uint64_t value)
{
	// The longest text is "0x", 16 digits and the NUL, 19 bytes.
	char text[24];
	std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
	return text;
}

std::u16string from_units(const char16_t *text)
{
	std::u16string out;
	while (text && *text)
		out += *text++;
	return out;
}

std::string utf8(const std::u16string &text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		uint32_t c = text[i];
		// A high surrogate counts only with a low one right behind it, and the ++i consumes that
		// second unit. For example d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
		// written below as f0 9f 98 80.
		if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff)
			c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
		else if (c >= 0xd800 && c <= 0xdfff)
			c = 0xfffd;
		if (c < 0x80) {
			out += (char)c;
		} else if (c < 0x800) {
			out += (char)(0xc0 | c >> 6);
			out += (char)(0x80 | (c & 0x3f));
		} else if (c < 0x10000) {
			out += (char)(0xe0 | c >> 12);
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		} else {
			out += (char)(0xf0 | c >> 18);
			out += (char)(0x80 | ((c >> 12) & 0x3f));
			out += (char)(0x80 | ((c >> 6) & 0x3f));
			out += (char)(0x80 | (c & 0x3f));
		}
	}
	return out;
}

// The input must be valid UTF-8: the lead byte alone decides the length, and the bytes after it
// are masked without a check. A sequence cut off by the end of the text ends the loop without
// reading past it.
std::u16string utf16(const std::string &text)
{
	std::u16string out;
	for (size_t i = 0; i < text.size();) {
		uint8_t b = text[i];
		uint32_t c = b, n = 1;
		if (b >= 0xf0)
			c = b & 0x07, n = 4;
		else if (b >= 0xe0)
			c = b & 0x0f, n = 3;
		else if (b >= 0xc0)
			c = b & 0x1f, n = 2;
		// Each further byte adds six bits: e2 82 ac starts with c = 2 and n = 3, then becomes 0x82
		// and finally 0x20ac.
		for (uint32_t k = 1; k < n && i + k < text.size(); k++)
			c = c << 6 | (text[i + k] & 0x3f);
		i += n;
		if (c >= 0x10000) {
			out += (char16_t)(0xd800 + ((c - 0x10000) >> 10));
			// The low ten bits of c need no subtraction, as 0x10000 has none of them set.
			out += (char16_t)(0xdc00 + (c & 0x3ff));
		} else {
			out += (char16_t)c;
		}
	}
	return out;
}

std::string guid_name(const efi_guid &guid)
{
	struct known {
		const efi_guid *guid;
		const char *name;
	};
	const known names[] = {
		{&EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL_GUID"},
		{&EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL_GUID"},
		{&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID"},
		{&EFI_CONSOLE_OUT_DEVICE_GUID, "EFI_CONSOLE_OUT_DEVICE_GUID"},
		{&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID"},
		{&EFI_FILE_INFO_ID, "EFI_FILE_INFO_ID"},
		{&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, "EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID"},
		{&EFI_LOAD_FILE2_PROTOCOL_GUID, "EFI_LOAD_FILE2_PROTOCOL_GUID"},
		{&EFI_RNG_PROTOCOL_GUID, "EFI_RNG_PROTOCOL_GUID"},
		{&EFI_RNG_ALGORITHM_RAW, "EFI_RNG_ALGORITHM_RAW"},
		{&EFI_TCG2_PROTOCOL_GUID, "EFI_TCG2_PROTOCOL_GUID"},
		{&EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL_GUID"},
		{&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, "EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID"},
		{&EFI_DTB_TABLE_GUID, "EFI_DTB_TABLE_GUID"},
		{&EFI_RT_PROPERTIES_TABLE_GUID, "EFI_RT_PROPERTIES_TABLE_GUID"},
		{&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "EFI_TCG2_FINAL_EVENTS_TABLE_GUID"},
		{&EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE"},
		{&mok_variable_guid, "mok_variable_guid"},
		{&memreserve_entry_guid, "memreserve_entry_guid"},
		{&memory_map_snapshot_guid, "memory_map_snapshot_guid"},
		{&cpu_mode_record_guid, "cpu_mode_record_guid"},
		{&VETRA_EFI_INITRD_MEDIA_GUID, "VETRA_EFI_INITRD_MEDIA_GUID"},
		{&random_seed_record_guid, "random_seed_record_guid"},
		{&tpm_event_log_record_guid, "tpm_event_log_record_guid"},
		{&framebuffer_info_guid, "framebuffer_info_guid"},
	};
	// The table holds pointers, so the comparison is over the GUID's bytes and a caller's own copy
	// is recognised too.
	for (const known &k : names)
		if (std::memcmp(k.guid, &guid, sizeof guid) == 0)
			return k.name;
	char text[40];
	// The registry form has 36 characters and a NUL, which fits the 40 bytes.
	std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.data1, guid.data2,
		      guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
		      guid.data4[5], guid.data4[6], guid.data4[7]);
	return text;
}

std::ostream &operator<<(std::ostream &out, const region &r)
{
	return out << "{" << memory_type_name(r.type) << " " << hex(r.start) << " " << r.pages << " pages attr "
		   << hex(r.attribute) << " va " << hex(r.virtual_start) << "}";
}

std::ostream &operator<<(std::ostream &out, const call &c)
{
	out << c.name << "(";
	for (size_t i = 0; i < c.args.size(); i++)
		out << (i ? ", " : "") << hex(c.args[i]);
	out << ")";
	if (!c.detail.empty())
		out << " [" << c.detail << "]";
	return out << " -> " << hex(c.status) << (c.injected ? " (injected)" : "");
}

// The order matters: RAM and its map come first, then the arena taken from them, then the records
// placed in that arena, and only then the services and protocols that are written into those
// records.
firmware::firmware(const config &c) : s(new state)
{
	if (live_firmware)
		fatal("a second fake firmware while one is live");
	live_firmware = this;
	state &st = *s;
	st.cfg = c;
	st.descriptor_size = c.descriptor_size;
	st.ram_size = c.ram_size;
	st.ram = map_low_ram(c.ram_size);
	st.ram_base = (uint64_t)(uintptr_t)st.ram;
	// All of RAM starts poisoned; placing data opens just the bytes handed out, so a stray access
	// elsewhere shows under AddressSanitizer.
	poison(st.ram_base, st.ram_size);
	init_memory(*this);

	// The arena is one block of 512 pages that place_zeroed hands out piece by piece.
	st.arena_next = firmware_pages(*this, arena_size / efi_page_size, efi_boot_services_data);
	st.arena_end = st.arena_next + arena_size;

	st.system_table = place_record<efi_system_table>();
	st.boot = place_record<efi_boot_services>();
	st.runtime = place_record<efi_runtime_services>();
	set_header(st.system_table->header, signature("IBI SYST"), sizeof(efi_system_table));
	set_header(st.boot->header, signature("BOOTSERV"), sizeof(efi_boot_services));
	set_header(st.runtime->header, signature("RUNTSERV"), sizeof(efi_runtime_services));
	const std::u16string vendor = u"Vetra fake firmware";
	// The size is in bytes: two for each unit, with one unit more for the NUL that c_str()
	// supplies.
	st.system_table->firmware_vendor = (const char16_t *)place(vendor.c_str(), (vendor.size() + 1) * 2);
	st.system_table->firmware_revision = 0x10000;
	st.system_table->boot_services = st.boot;
	st.system_table->runtime_services = st.runtime;
	// The stub sees this array directly through the system table, so it has its full capacity from
	// the start.
	st.tables = (efi_configuration_table *)place_zeroed(table_capacity * sizeof(efi_configuration_table));
	st.table_capacity = table_capacity;
	st.system_table->configuration_table = st.tables;

	fill_memory_services(st.boot);
	fill_table_services(st.boot);
	fill_handle_services(st.boot);
	fill_event_services(st.boot);
	fill_exit_services(st.boot, st.runtime);
	fill_variable_services(st.runtime);
	init_console(*this);

	st.image_handle = add_handle("image");
	st.loaded_image = place_record<efi_loaded_image_protocol>();
	st.loaded_image->revision = 0x1000;
	st.loaded_image->system_table = st.system_table;
	st.loaded_image->image_code_type = efi_loader_code;
	st.loaded_image->image_data_type = efi_loader_data;
	install(st.image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, st.loaded_image);
	// What the set-up took has a serial up to this one, and leaks() counts only later serials.
	st.mark = st.serial;
}

firmware::~firmware()
{
	// The shadow of these addresses must be clean for whatever is mapped
	// there next.
	unpoison(s->ram_base, s->ram_size);
	munmap(s->ram, s->ram_size);
	live_firmware = nullptr;
}

// Service functions get no pointer to the fake, so they find it here. A call outside a fake's
// lifetime aborts, since there is no state to record an error in.
firmware &firmware::live()
{
	if (!live_firmware)
		fatal("a firmware service was called with no live fake firmware");
	return *live_firmware;
}

efi_system_table *firmware::system_table() const
{
	return s->system_table;
}

efi_handle firmware::image_handle() const
{
	return s->image_handle;
}

efi_loaded_image_protocol *firmware::loaded_image() const
{
	return s->loaded_image;
}

uint64_t firmware::ram_base() const
{
	return s->ram_base;
}

uint64_t firmware::ram_size() const
{
	return s->ram_size;
}

void *firmware::place_zeroed(size_t size)
{
	state &st = *s;
	uint64_t address = st.arena_next;
	// The gap is added before rounding up to 8. Five bytes at offset 0 move the next record to (5
	// + 8 + 7) & ~7 = 16, which leaves 11 poisoned bytes between; 16 bytes move it to 24, which
	// leaves 8. An empty record still advances, so its address is its own.
	uint64_t next = (address + size + placement_gap + 7) & ~7ull;
	if (next > st.arena_end)
		fatal("the firmware's own memory is used up: place large data with place_pages");
	st.arena_next = next;
	// This must come before the memset, which would otherwise write to poisoned memory.
	unpoison(address, size);
	std::memset((void *)(uintptr_t)address, 0, size);
	return (void *)(uintptr_t)address;
}

void *firmware::place(const void *data, size_t size)
{
	void *p = place_zeroed(size);
	// Empty data may come with a null pointer, which memcpy must not be given even for no bytes.
	if (size)
		std::memcpy(p, data, size);
	return p;
}

void *firmware::place(const bytes &data)
{
	return place(data.data(), data.size());
}

void *firmware::place_pages(const void *data, size_t size, uint32_t type)
{
	// The size is rounded up to whole pages, so 4097 bytes take 2; empty data still takes one
	// page, as a range needs some length.
	uint64_t pages = (size + efi_page_size - 1) / efi_page_size;
	uint64_t address = firmware_pages(*this, pages ? pages : 1, type);
	unpoison(address, size);
	if (size)
		std::memcpy((void *)(uintptr_t)address, data, size);
	return (void *)(uintptr_t)address;
}

void firmware::set_load_options(const std::u16string &text)
{
	set_load_options_bytes(test_bytes::utf16_bytes(text + u'\0'));
}

void firmware::set_load_options_bytes(const bytes &raw)
{
	set_load_options_raw(place(raw), (uint32_t)raw.size());
}

// Both values are stored as given, with no copy and no check that they fit together, so a test can
// describe a null or misleading pointer. The memory must outlive its use by the stub.
void firmware::set_load_options_raw(void *pointer, uint32_t size)
{
	s->loaded_image->load_options = pointer;
	s->loaded_image->load_options_size = size;
}

const std::vector<call> &firmware::calls() const
{
	return s->calls;
}

std::vector<std::string> firmware::names() const
{
	std::vector<std::string> out;
	for (const call &c : s->calls)
		if (c.name != "ConOut.OutputString")
			out.push_back(c.name);
	return out;
}

std::vector<call> firmware::calls_to(const std::string &name) const
{
	std::vector<call> out;
	for (const call &c : s->calls)
		if (c.name == name)
			out.push_back(c);
	return out;
}

// An entry refers to its call by index, so the log must not be cleared between enter() and done().
void firmware::clear_calls()
{
	s->calls.clear();
}

// With nth = 2 and times = 3 the first use goes through and uses two to four fail. Counting starts
// at this call; earlier uses in the log do not matter.
void firmware::fail(const std::string &name, efi_status status, size_t nth, size_t times)
{
	if (nth == 0 || times == 0)
		fatal("fail(" + name + "): nth and times count from 1");
	s->injections.push_back({name, nth, times, status});
}

// Logs the call before anything else, so a failed or misplaced one shows in the log as well. The
// caller must return at once when the entry is injected, and otherwise finish with done() to
// record its real status.
firmware::entry firmware::enter(const char *name, std::vector<uint64_t> args, std::string detail, bool runtime)
{
	state &st = *s;
	// The error is only noted here and the call goes on; the fixture reports it at the end.
	if (!runtime && st.exited)
		error(std::string(name) + " called after ExitBootServices");
	st.calls.push_back({name, std::move(args), std::move(detail), efi_success, false});
	// An index stays valid when the log grows during the call, where a reference into the vector
	// would not.
	entry e{this, st.calls.size() - 1, false, efi_success};
	for (injection &i : st.injections) {
		if (i.name != name || i.times == 0)
			continue;
		// The countdown stops at 1, and from then on the injection applies to each use until its
		// times run out.
		if (i.countdown > 1) {
			i.countdown--;
			continue;
		}
		// Every armed injection for this name sees the use, but the first one armed gives the
		// status. Two that fall due on the same use are both spent on it.
		if (!e.injected) {
			e.injected = true;
			e.status = i.status;
		}
		if (i.times != always)
			i.times--;
	}
	// Spent injections go only after the loop, because erasing inside it would invalidate the
	// iteration.
	st.injections.erase(std::remove_if(st.injections.begin(), st.injections.end(),
					   [](const injection &i) { return i.times == 0; }),
			    st.injections.end());
	// Without an injection the status stands at success until done() replaces it.
	st.calls[e.index].injected = e.injected;
	st.calls[e.index].status = e.status;
	return e;
}

efi_status firmware::entry::done(efi_status result)
{
	fw->s->calls[index].status = result;
	return result;
}

const std::vector<std::string> &firmware::errors() const
{
	return s->errors;
}

// Swapping leaves the list empty, so a test that provokes misuse on purpose can check the messages
// and still pass the fixture's final check.
std::vector<std::string> firmware::take_errors()
{
	std::vector<std::string> out;
	out.swap(s->errors);
	return out;
}

void firmware::error(const std::string &message)
{
	s->errors.push_back(message);
}

// Everything up to the current serial stops counting as a leak, so the kept serials, all of older
// allocations, are no longer needed.
void firmware::mark()
{
	s->mark = s->serial;
	s->kept.clear();
}

// Any address inside the allocation will do, not just its start. The serial is what is kept, so
// all ranges that share it are kept together.
void firmware::keep(uint64_t address)
{
	for (const range &r : s->ranges)
		if (r.by == owner::pages && address >= r.start && address < r.end) {
			s->kept.insert(r.serial);
			return;
		}
	// An empty block counts as one byte long, so that its own address still finds it.
	for (const auto &[start, block] : s->pool)
		if (address >= start && address < start + std::max<uint64_t>(block.size, 1)) {
			s->kept.insert(block.serial);
			return;
		}
	error("keep(" + hex(address) + "): no page range or pool block of the code under test is there");
}

void firmware::keep(const void *pointer)
{
	keep((uint64_t)(uintptr_t)pointer);
}

// Unlike keep(), a table that lies in no allocation of the stub is passed over without an error,
// as it may be the firmware's own record.
void firmware::keep_installed_tables()
{
	for (size_t i = 0; i < s->system_table->number_of_table_entries; i++) {
		uint64_t address = (uint64_t)(uintptr_t)s->tables[i].vendor_table;
		for (const range &r : s->ranges)
			if (r.by == owner::pages && address >= r.start && address < r.end)
				s->kept.insert(r.serial);
		for (const auto &[start, block] : s->pool)
			if (address >= start && address < start + std::max<uint64_t>(block.size, 1))
				s->kept.insert(block.serial);
	}
}

std::vector<std::string> firmware::leaks() const
{
	const state &st = *s;
	// A leak is something taken after the mark and not declared kept; the same test serves pages,
	// pool, files and events.
	auto counts = [&](uint64_t serial) { return serial > st.mark && !st.kept.count(serial); };
	std::vector<std::string> out;
	std::optional<range> run;
	for (const range &r : st.ranges) {
		if (r.by != owner::pages || !counts(r.serial))
			continue;
		// Neighbouring pieces of one allocation with the same type join into one line. A gap,
		// another type or another serial ends the run, so two separate allocations that touch are
		// still listed apart.
		if (run && run->serial == r.serial && run->end == r.start && run->type == r.type) {
			run->end = r.end;
			continue;
		}
		if (run)
			out.push_back(describe_pages(*run));
		run = r;
	}
	// The loop reports a run only when the next one begins, so the last is still pending here.
	if (run)
		out.push_back(describe_pages(*run));
	for (const auto &[address, block] : st.pool)
		if (counts(block.serial))
			out.push_back("pool block " + hex(address) + " (" + std::to_string(block.size) + " bytes, " +
				      memory_type_name(block.type) + ")");
	for (const auto &[serial, name] : open_file_list(st))
		if (counts(serial))
			out.push_back("open file " + name);
	for (const auto &[event, record] : st.events)
		if (counts(record.serial))
			out.push_back("event " + hex((uint64_t)(uintptr_t)event));
	return out;
}

} // namespace fake
