// The payload's size word and the decompressor's hand-over entry for the
// host tests. The hand-over jumps back into run_to_handover, as the stub
// cannot return from the real one.
#include "fake_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "efi/handover.h"
#include "fake_firmware.h"

// The image's size word is a byte array at no particular alignment.
extern "C" {
uint8_t payload_size_word[4];
}

namespace fake {

namespace {

constexpr uint32_t default_kernel_size = 4u << 20;

std::jmp_buf *waiting = nullptr;
handover last;

stub_reset reset_image([] {
	set_unpacked_kernel_size(default_kernel_size);
	waiting = nullptr;
});

} // namespace

void set_unpacked_kernel_size(uint32_t size)
{
	for (int i = 0; i < 4; i++)
		payload_size_word[i] = (uint8_t)(size >> (8 * i));
}

outcome run_to_handover(const std::function<efi_status()> &body)
{
	std::jmp_buf here;
	waiting = &here;
	if (setjmp(here) != 0) {
		waiting = nullptr;
		return {last, 0};
	}
	efi_status status = body();
	waiting = nullptr;
	return {std::nullopt, status};
}

} // namespace fake

extern "C" void enter_decompressor(uint32_t kernel, void *tree, uint32_t tree_size)
{
	if (!fake::waiting) {
		std::fprintf(stderr, "enter_decompressor called outside run_to_handover\n");
		std::abort();
	}
	fake::last = {kernel, tree, tree_size, fake::firmware::live().exited()};
	std::longjmp(*fake::waiting, 1);
}
