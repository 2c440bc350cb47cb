// Graphics Output adapters: the protocol, its Mode record and the current
// mode's information live in the firmware's own memory next to a copy of
// the test's mode table, so a call finds its adapter through `self`.
// FrameBufferSize is the line length times the height rounded up to whole
// pages, as firmware reserves it, so that a reader who takes it for the
// size in use is caught.
#include "fake_firmware_graphics.h"

#include <cstring>

#include "efi/uefi_guids.h"

namespace fake {

namespace {

constexpr uint32_t adapter_tag = 0x47726166; // "fraG"
constexpr uint32_t bytes_per_pixel = 4;

// One block per adapter: `protocol` points at `mode` and `mode` at `info`, so entering a mode
// rewrites these records in place and a pointer the code under test already holds shows the new
// mode.
struct adapter_state {
	efi_graphics_output_protocol protocol; // first: `self` is the state
	efi_graphics_output_protocol_mode mode;
	efi_graphics_output_mode_information info;
	uint32_t tag;
	uint64_t frame_buffer_base;
	uint32_t count;
	graphics_mode *modes;
};

// The tag is read through `self`, so a non-null pointer must lead to readable memory of this size.
// Null or a foreign tag is recorded as an error and gives nullptr, which the services turn into a
// status.
adapter_state *find(firmware &fw, efi_graphics_output_protocol *self)
{
	auto *state = (adapter_state *)self;
	if (state && state->tag == adapter_tag)
		return state;
	fw.error("Graphics Output call on a protocol that is no adapter of the fake");
	return nullptr;
}

efi_graphics_output_mode_information information(const graphics_mode &m)
{
	efi_graphics_output_mode_information info = {};
	info.horizontal_resolution = m.width;
	info.vertical_resolution = m.height;
	info.pixel_format = m.pixel_format;
	info.pixel_information = m.masks;
	info.pixels_per_scan_line = m.pixels_per_scan_line ? m.pixels_per_scan_line : m.width;
	return info;
}

// `number` must be below `count`, which both callers check first.
void enter_mode(adapter_state &state, uint32_t number)
{
	state.mode.mode = number;
	state.info = information(state.modes[number]);
	// Widened before multiplying, as a 32-bit product could wrap.
	uint64_t bytes = (uint64_t)state.info.pixels_per_scan_line * state.info.vertical_resolution * bytes_per_pixel;
	// 800 by 600 pixels without line padding take 1920000 bytes, 468.75 pages of 4096, so 469
	// pages or 1921024 bytes are reported.
	state.mode.frame_buffer_size = (efi_uintn)((bytes + efi_page_size - 1) / efi_page_size * efi_page_size);
}

efi_status EFIAPI query_mode(efi_graphics_output_protocol *self, uint32_t mode_number, efi_uintn *size_of_info,
			     efi_graphics_output_mode_information **info)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("GraphicsOutput.QueryMode", {(uint64_t)(uintptr_t)self, mode_number});
	// An injected status is returned before the arguments are looked at, so the outputs stay
	// untouched.
	if (c.injected)
		return c.status;
	adapter_state *state = find(fw, self);
	if (!state || !size_of_info || !info || mode_number >= state->count)
		return c.done(efi_invalid_parameter);
	if (state->modes[mode_number].query_fails)
		return c.done(efi_device_error);
	// Taken from the fake's own pool, so a copy the caller forgets to free stays listed by
	// pool_blocks().
	auto *copy = (efi_graphics_output_mode_information *)fw.allocate_for_stub(efi_boot_services_data, sizeof **info);
	if (!copy)
		return c.done(efi_out_of_resources);
	*copy = information(state->modes[mode_number]);
	*size_of_info = sizeof *copy;
	*info = copy;
	return c.done(efi_success);
}

efi_status EFIAPI set_mode(efi_graphics_output_protocol *self, uint32_t mode_number)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("GraphicsOutput.SetMode", {(uint64_t)(uintptr_t)self, mode_number});
	if (c.injected)
		return c.status;
	adapter_state *state = find(fw, self);
	if (!state || mode_number >= state->count)
		return c.done(efi_unsupported);
	// Decided before enter_mode, which overwrites the Mode record at once.
	if (state->modes[mode_number].set_fails)
		return c.done(efi_device_error);
	enter_mode(*state, mode_number);
	return c.done(efi_success);
}

} // namespace

efi_graphics_output_protocol *add_graphics_adapter(firmware &fw, const graphics_adapter &adapter)
{
	// An empty table is refused too, since 0 >= 0 holds; nothing has been placed yet.
	if (adapter.current >= adapter.modes.size()) {
		fw.error("add_graphics_adapter: the current mode is not in the table");
		return nullptr;
	}
	auto *state = fw.place_record<adapter_state>();
	state->tag = adapter_tag;
	state->count = (uint32_t)adapter.modes.size();
	state->modes = (graphics_mode *)fw.place(adapter.modes.data(), adapter.modes.size() * sizeof(graphics_mode));
	state->protocol.query_mode = query_mode;
	state->protocol.set_mode = set_mode;
	state->protocol.mode = &state->mode;
	state->mode.max_mode = state->count;
	state->mode.info = &state->info;
	state->mode.size_of_info = sizeof state->info;
	state->mode.frame_buffer_base = adapter.frame_buffer_base;
	// Comes after `modes` is set, as it reads the table through that pointer.
	enter_mode(*state, adapter.current);

	efi_handle handle = fw.add_handle("graphics " + std::to_string(fw.calls().size()));
	fw.install(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &state->protocol);
	// find_protocol's callers take a null interface for a missing protocol, so this one gets eight
	// zeroed bytes.
	if (adapter.console_out)
		fw.install(handle, EFI_CONSOLE_OUT_DEVICE_GUID, fw.place_zeroed(8));
	return &state->protocol;
}

} // namespace fake
