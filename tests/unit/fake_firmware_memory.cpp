// The fake's memory: a map of typed ranges that AllocatePages, FreePages,
// AllocatePool and FreePool split and merge as EDK2 does (highest fit for
// any address and below a limit, exact ranges only from free conventional
// memory), and GetMemoryMap with its size probe, descriptor size and
// version. Under AddressSanitizer the bytes of fake RAM that nobody holds
// are poisoned.
#include "fake_firmware_state.h"

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by this macro and Clang by __has_feature, which is tested in a
// nested #if because a compiler without it could not parse the call.
#define FAKE_FIRMWARE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_FIRMWARE_ASAN 1
#endif
#endif
#ifdef FAKE_FIRMWARE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fake {

namespace {

// The ceiling for allocations: searches start below it and a request for an exact address may not
// reach beyond it.
constexpr uint64_t four_gib = 0x100000000ull;
constexpr uint64_t page_mask = efi_page_size - 1;
// A pool block lies this far into its pages: 8-byte aligned as UEFI
// promises, but not page aligned, as behind EDK2's pool header.
constexpr uint64_t pool_header = 24;
// New pool is not cleared on real firmware either.
constexpr uint8_t pool_fill = 0xcc;

// `a` must lie directly before `b`. Virtual addresses have to be absent in both or run on: 0x2000
// bytes at virtual 0x80001000 are followed by 0x80003000. The owner is left out, as the reported
// map does not show it.
bool same_kind(const range &a, const range &b)
{
	bool virtual_follows = (a.virtual_start == 0 && b.virtual_start == 0) ||
			       a.virtual_start + (a.end - a.start) == b.virtual_start;
	return a.end == b.start && a.type == b.type && a.attribute == b.attribute && virtual_follows;
}

// Lays `r` over the ranges, cutting what it covers out of its neighbours.
void set_range(state &s, const range &r)
{
	// The list is rebuilt so that it stays sorted and free of overlaps, which the other functions
	// rely on. Laying 0x3000-0x5000 over a range 0x1000-0x9000 leaves 0x1000-0x3000, the new range
	// and 0x5000-0x9000.
	std::vector<range> out;
	for (const range &x : s.ranges) {
		// Ends are exclusive, so ranges that merely touch do not overlap.
		if (x.end <= r.start || x.start >= r.end) {
			out.push_back(x);
			continue;
		}
		if (x.start < r.start) {
			range left = x;
			left.end = r.start;
			out.push_back(left);
		}
		if (x.end > r.end) {
			range right = x;
			right.start = r.end;
			// The virtual start moves by as much as was cut off in front; 0 means that there is
			// none and stays 0.
			if (right.virtual_start)
				right.virtual_start += r.end - x.start;
			out.push_back(right);
		}
	}
	out.push_back(r);
	// The new range was appended last, and merging below only looks at direct neighbours.
	std::sort(out.begin(), out.end(), [](const range &a, const range &b) { return a.start < b.start; });
	s.ranges.clear();
	for (const range &x : out) {
		if (!s.ranges.empty()) {
			range &last = s.ranges.back();
			// Owner and serial must agree as well, so two adjacent allocations of one type stay
			// apart here, though the reported map shows them as one.
			if (same_kind(last, x) && last.by == x.by && last.serial == x.serial) {
				last.end = x.end;
				continue;
			}
		}
		s.ranges.push_back(x);
	}
	// Any change makes the key from an earlier GetMemoryMap stale.
	s.map_key++;
}

bool is_free(const range &r)
{
	return r.by == owner::none && r.type == efi_conventional_memory;
}

// The part of a range that fake RAM backs (empty when none).
range backed_part(const state &s, range r)
{
	r.start = std::max(r.start, s.ram_base);
	// The end never falls below the start, so a range wholly outside fake RAM becomes empty and
	// not negative.
	r.end = std::max(r.start, std::min(r.end, s.ram_base + s.ram_size));
	return r;
}

// The highest start of `pages` free pages ending at or below `limit`.
std::optional<uint64_t> highest_fit(const state &s, uint64_t pages, uint64_t limit, bool backed_only)
{
	uint64_t size = pages * efi_page_size;
	std::optional<uint64_t> best;
	// A copy on purpose, since trimming it to fake RAM must not change the map.
	for (range r : s.ranges) {
		if (!is_free(r))
			continue;
		if (backed_only)
			r = backed_part(s, r);
		uint64_t end = std::min(r.end, limit);
		// Compared as a sum because `end - size` could wrap below zero. Two pages in 0x1000-0x9000
		// with a limit of 0x6000 start at 0x4000.
		if (end < r.start + size)
			continue;
		best = std::max(best.value_or(0), end - size);
	}
	return best;
}

bool valid_allocation_type(uint32_t type)
{
	// Free memory cannot be requested as a type, nor can persistent memory. Types from 0x70000000
	// up pass although the enumeration has no names for them.
	return (type < efi_max_memory_type && type != efi_conventional_memory && type != efi_persistent_memory) ||
	       type >= 0x70000000;
}

// The map as GetMemoryMap reports it: neighbours of one kind merged,
// whoever took them.
std::vector<region> reported(const state &s)
{
	std::vector<region> out;
	std::optional<range> run;
	for (const range &r : s.ranges) {
		// One page of pool and one page from AllocatePages, adjacent and alike in type and
		// attribute, come out as a single region of 2 pages.
		if (run && same_kind(*run, r)) {
			run->end = r.end;
			continue;
		}
		if (run)
			out.push_back({run->type, run->start, (run->end - run->start) / efi_page_size, run->attribute,
				       run->virtual_start});
		run = r;
	}
	// The last run has no successor to push it out.
	if (run)
		out.push_back(
			{run->type, run->start, (run->end - run->start) / efi_page_size, run->attribute, run->virtual_start});
	// Reversed only after merging, which needs ascending order.
	if (s.descending)
		std::reverse(out.begin(), out.end());
	return out;
}

// One firmware page below the last one added, of a type unlike the range
// above it, until the map has `target` descriptors.
void grow_to(firmware &fw, size_t target)
{
	state &s = *fw.s;
	// Counted anew on each pass, because merging decides how many descriptors the map really has.
	while (reported(s).size() < target) {
		std::optional<range> top;
		for (const range &r : s.ranges) {
			range b = backed_part(s, r);
			// Ranges ascend, so the last match is the highest. Two pages are required so that
			// taking one splits the range and does not use it up.
			if (is_free(r) && b.end - b.start >= 2 * efi_page_size)
				top = b;
		}
		if (!top) {
			fw.error("the map cannot grow: no free memory left");
			return;
		}
		uint64_t page = top->end - efi_page_size;
		uint32_t type = efi_boot_services_code;
		// A page of the same type as its upper neighbour could merge with it and add no
		// descriptor, so code and data alternate.
		for (const range &r : s.ranges)
			if (r.start == top->end && r.type == efi_boot_services_code)
				type = efi_boot_services_data;
		set_range(s, {page, page + efi_page_size, type, top->attribute, 0, owner::firmware, 0});
	}
}

efi_status EFIAPI allocate_pages(uint32_t type, uint32_t memory_type, efi_uintn pages, efi_physical_address *memory)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("AllocatePages", {type, memory_type, pages, memory ? *memory : 0}, memory_type_name(memory_type));
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!memory || type > efi_allocate_address || !valid_allocation_type(memory_type) || pages == 0)
		return c.done(efi_invalid_parameter);
	uint64_t size = (uint64_t)pages * efi_page_size;
	uint64_t start;
	if (type == efi_allocate_address) {
		start = *memory;
		// The last comparison catches a sum that wrapped around and would look as if it were below
		// the ceiling.
		if ((start & page_mask) || start + size > four_gib || start + size < start)
			return c.done(efi_not_found);
		for (const range &r : s.ranges)
			if (r.end > start && r.start < start + size && !is_free(r))
				return c.done(efi_not_found);
		// Finding nothing occupied is not enough, as the map may have holes. Asking for 0x4000
		// bytes of which the map lists 0x3000 ends with EFI_NOT_FOUND.
		uint64_t covered = 0;
		for (const range &r : s.ranges)
			if (r.end > start && r.start < start + size)
				covered += std::min(r.end, start + size) - std::max(r.start, start);
		if (covered != size)
			return c.done(efi_not_found);
	} else {
		uint64_t limit = four_gib;
		// The caller names the last usable byte, so 0x7fffffff gives the limit 0x80000000, and
		// 0x80000800 is rounded down to the same.
		if (type == efi_allocate_max_address && *memory < four_gib - 1)
			limit = (*memory + 1) & ~page_mask;
		// Memory outside fake RAM may be chosen too, as it would be on a machine; only backed
		// pages are unpoisoned below.
		std::optional<uint64_t> fit = highest_fit(s, pages, limit, false);
		if (!fit)
			return c.done(efi_out_of_resources);
		start = *fit;
	}
	// All pieces of one allocation share a serial, which lets them merge again but keeps them
	// apart from neighbouring allocations.
	uint64_t serial = ++s.serial;
	// Each piece keeps the attribute of the range it is carved from.
	std::vector<range> pieces;
	// Collected first, because set_range rebuilds the list this loop walks.
	for (const range &r : s.ranges)
		if (r.end > start && r.start < start + size)
			pieces.push_back({std::max(r.start, start), std::min(r.end, start + size), memory_type, r.attribute,
					  0, owner::pages, serial});
	for (const range &p : pieces)
		set_range(s, p);
	if (backed(s, start, start + size))
		unpoison(start, size);
	*memory = start;
	return c.done(efi_success);
}

efi_status EFIAPI free_pages(efi_physical_address memory, efi_uintn pages)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("FreePages", {memory, pages});
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if ((memory & page_mask) || pages == 0)
		return c.done(efi_invalid_parameter);
	uint64_t end = memory + (uint64_t)pages * efi_page_size;
	uint64_t covered = 0;
	for (const range &r : s.ranges) {
		if (r.end <= memory || r.start >= end)
			continue;
		// Part of an allocation or several adjacent ones may be freed, but each byte must come
		// from AllocatePages. Both checks finish before anything is changed, so a refused call
		// leaves the map as it was.
		if (r.by != owner::pages) {
			fw.error("FreePages(" + hex(memory) + ", " + std::to_string(pages) +
				 ") covers memory that AllocatePages did not hand out");
			return c.done(efi_not_found);
		}
		covered += std::min(r.end, end) - std::max(r.start, memory);
	}
	if (covered != end - memory) {
		fw.error("FreePages(" + hex(memory) + ", " + std::to_string(pages) + ") covers memory outside the map");
		return c.done(efi_not_found);
	}
	std::vector<range> freed;
	for (const range &r : s.ranges)
		if (r.end > memory && r.start < end)
			freed.push_back({std::max(r.start, memory), std::min(r.end, end), efi_conventional_memory, r.attribute,
					 0, owner::none, 0});
	for (const range &r : freed)
		set_range(s, r);
	// From here a use after free is caught under AddressSanitizer.
	if (backed(s, memory, end))
		poison(memory, end - memory);
	return c.done(efi_success);
}

efi_status EFIAPI get_memory_map(efi_uintn *map_size, efi_memory_descriptor *map, efi_uintn *map_key,
				 efi_uintn *descriptor_size, uint32_t *descriptor_version)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("GetMemoryMap", {map_size ? *map_size : 0, (uint64_t)(uintptr_t)map});
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!map_size)
		return c.done(efi_invalid_parameter);
	// If a probe reported 5 descriptors with a growth of 2 armed, the target is 7. The next call
	// that passes a buffer grows the map before measuring it, so a buffer sized for exactly 5 is
	// too small.
	if (map && s.growth_target) {
		grow_to(fw, *s.growth_target);
		s.growth_target.reset();
	}
	std::vector<region> regions = reported(s);
	efi_uintn needed = regions.size() * s.descriptor_size;
	// Size and version are given even when the buffer is too small, so a caller can plan spare
	// room after the probe.
	if (descriptor_size)
		*descriptor_size = s.descriptor_size;
	if (descriptor_version)
		*descriptor_version = 1;
	if (*map_size < needed) {
		*map_size = needed;
		// Disarmed once it has set a target, so a caller that retries with the new size is not
		// outrun again.
		if (s.growth_armed) {
			s.growth_target = regions.size() + *s.growth_armed;
			s.growth_armed.reset();
		}
		return c.done(efi_buffer_too_small);
	}
	// Reached when a null map comes with a size that would have sufficed.
	if (!map)
		return c.done(efi_invalid_parameter);
	uint8_t *out = (uint8_t *)map;
	for (const region &r : regions) {
		efi_memory_descriptor d{r.type, 0, r.start, r.virtual_start, r.pages, r.attribute};
		// With descriptors of 48 bytes, the 40 of the structure are copied and 8 padding bytes
		// follow, so a reader who steps by the structure's size goes astray. A smaller size
		// truncates the copy.
		size_t defined = std::min<size_t>(sizeof d, s.descriptor_size);
		std::memcpy(out, &d, defined);
		std::memset(out + defined, descriptor_padding_byte, s.descriptor_size - defined);
		out += s.descriptor_size;
	}
	*map_size = needed + s.overstated_map_size;
	// Spent on the first call that delivers the map; probes do not use it up.
	s.overstated_map_size = 0;
	if (map_key)
		*map_key = s.map_key;
	return c.done(efi_success);
}

efi_status EFIAPI allocate_pool(uint32_t pool_type, efi_uintn size, void **buffer)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("AllocatePool", {pool_type, size}, memory_type_name(pool_type));
	if (c.injected)
		return c.status;
	if (!buffer || !valid_allocation_type(pool_type))
		return c.done(efi_invalid_parameter);
	void *block = pool_allocate(fw, pool_type, size);
	if (!block)
		return c.done(efi_out_of_resources);
	*buffer = block;
	return c.done(efi_success);
}

efi_status EFIAPI free_pool(void *buffer)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("FreePool", {(uint64_t)(uintptr_t)buffer});
	if (c.injected)
		return c.status;
	// Only the exact address that was handed out is found, so a second free of a block is reported
	// as well.
	if (!pool_free(fw, buffer)) {
		fw.error("FreePool(" + hex((uint64_t)(uintptr_t)buffer) + ") of no pool block");
		return c.done(efi_invalid_parameter);
	}
	return c.done(efi_success);
}

} // namespace

// The whole span must lie in fake RAM; a partly backed one counts as not backed.
bool backed(const state &s, uint64_t start, uint64_t end)
{
	return start >= s.ram_base && end <= s.ram_base + s.ram_size;
}

void poison(uint64_t address, uint64_t size)
{
#ifdef FAKE_FIRMWARE_ASAN
	ASAN_POISON_MEMORY_REGION((void *)(uintptr_t)address, size);
#else
	(void)address;
	(void)size;
#endif
}

void unpoison(uint64_t address, uint64_t size)
{
#ifdef FAKE_FIRMWARE_ASAN
	ASAN_UNPOISON_MEMORY_REGION((void *)(uintptr_t)address, size);
#else
	(void)address;
	(void)size;
#endif
}

std::string memory_type_name(uint32_t type)
{
	// Indexed by type, so the names must keep the order of the enumeration and cover it up to
	// efi_max_memory_type.
	static const char *const names[] = {"EfiReservedMemoryType",
					     "EfiLoaderCode",
					     "EfiLoaderData",
					     "EfiBootServicesCode",
					     "EfiBootServicesData",
					     "EfiRuntimeServicesCode",
					     "EfiRuntimeServicesData",
					     "EfiConventionalMemory",
					     "EfiUnusableMemory",
					     "EfiACPIReclaimMemory",
					     "EfiACPIMemoryNVS",
					     "EfiMemoryMappedIO",
					     "EfiMemoryMappedIOPortSpace",
					     "EfiPalCode",
					     "EfiPersistentMemory"};
	return type < efi_max_memory_type ? names[type] : "memory type " + hex(type);
}

void init_memory(firmware &fw)
{
	state &s = *fw.s;
	s.ranges = {{s.ram_base, s.ram_base + s.ram_size, efi_conventional_memory, ram_attributes, 0, owner::none, 0}};
}

// Confined to fake RAM, and owned by the firmware so that FreePages refuses these pages. With no
// room it records an error and returns 0.
uint64_t firmware_pages(firmware &fw, uint64_t pages, uint32_t type)
{
	state &s = *fw.s;
	std::optional<uint64_t> fit = highest_fit(s, pages, four_gib, true);
	if (!fit) {
		fw.error("no room in fake RAM for " + std::to_string(pages) + " firmware pages");
		return 0;
	}
	uint64_t start = *fit;
	set_range(s, {start, start + pages * efi_page_size, type, ram_attributes, 0, owner::firmware, 0});
	return start;
}

void *pool_allocate(firmware &fw, uint32_t type, size_t size)
{
	state &s = *fw.s;
	// The header shares the first page: 4072 bytes still fit in one page, 4073 need two, and size
	// 0 takes a page too.
	uint64_t pages = (pool_header + size + page_mask) / efi_page_size;
	std::optional<uint64_t> fit = highest_fit(s, pages, four_gib, true);
	if (!fit)
		return nullptr;
	uint64_t start = *fit;
	uint64_t serial = ++s.serial;
	set_range(s, {start, start + pages * efi_page_size, type, ram_attributes, 0, owner::pool, serial});
	uint64_t address = start + pool_header;
	s.pool[address] = {size, type, start, pages, serial};
	// Only the requested bytes are opened, so under AddressSanitizer touching the header or the
	// rest of the last page is caught. The fill below needs them open.
	unpoison(address, size);
	std::memset((void *)(uintptr_t)address, pool_fill, size);
	return (void *)(uintptr_t)address;
}

bool pool_free(firmware &fw, void *buffer)
{
	state &s = *fw.s;
	auto it = s.pool.find((uint64_t)(uintptr_t)buffer);
	if (it == s.pool.end())
		return false;
	const pool_record &block = it->second;
	uint64_t end = block.pages_start + block.pages * efi_page_size;
	set_range(s, {block.pages_start, end, efi_conventional_memory, ram_attributes, 0, owner::none, 0});
	poison(block.pages_start, end - block.pages_start);
	// Erased last, since `block` refers into this entry.
	s.pool.erase(it);
	return true;
}

void fill_memory_services(efi_boot_services *boot)
{
	boot->allocate_pages = allocate_pages;
	boot->free_pages = free_pages;
	boot->get_memory_map = get_memory_map;
	boot->allocate_pool = allocate_pool;
	boot->free_pool = free_pool;
}

std::vector<region> firmware::memory_map() const
{
	return reported(*s);
}

void firmware::add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute)
{
	state &st = *s;
	uint64_t end = start + pages * efi_page_size;
	// Free and firmware ranges may be overlaid, but what the code under test has allocated may
	// not, or its later free would no longer match the map.
	for (const range &r : st.ranges)
		if (r.end > start && r.start < end && (r.by == owner::pages || r.by == owner::pool)) {
			error("add_region(" + hex(start) + "): the code under test holds memory there");
			return;
		}
	// Conventional memory gets no owner, so later allocations can take it.
	bool free = type == efi_conventional_memory;
	set_range(st, {start, end, type, attribute, 0, free ? owner::none : owner::firmware, 0});
}

void firmware::set_descriptor_size(uint32_t size)
{
	s->descriptor_size = size;
}

void firmware::grow_map_after_next_probe(uint32_t descriptors)
{
	// Only armed here; the next answer of EFI_BUFFER_TOO_SMALL turns it into a target.
	s->growth_armed = descriptors;
}

void firmware::overstate_map_size_once(efi_uintn extra)
{
	s->overstated_map_size = extra;
}

void firmware::list_map_descending(bool descending)
{
	s->descending = descending;
}

efi_uintn firmware::map_key() const
{
	return s->map_key;
}

std::vector<pool_block> firmware::pool_blocks() const
{
	// Holds what has not been freed yet, so a test can look for leaks here.
	std::vector<pool_block> out;
	for (const auto &[address, block] : s->pool)
		out.push_back({address, block.size, block.type});
	return out;
}

void *firmware::allocate_for_stub(uint32_t type, size_t size)
{
	// Calls the allocator directly, so no AllocatePool call is entered, yet the block is freed
	// with FreePool like any other.
	return pool_allocate(*this, type, size);
}

} // namespace fake
