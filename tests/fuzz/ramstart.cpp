// Arbitrary bytes as the boot loader's tree, the first four as the guess:
// the check must not crash, must read nothing outside the tree's buffer,
// must give the guess or a multiple of 2 MiB, and must give what the step by
// step reading through the library's lookups gives.
#include "boot/dt_ram_start.h"
#include "ramstart_lookups.h"

#include <libfdt.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint32_t guess;
	if (size < sizeof(guess))
		return 0;
	std::memcpy(&guess, data, sizeof(guess));
	data += sizeof(guess);
	size -= sizeof(guess);

	// Memory behind the boot loader's r2 always holds a header's worth of
	// bytes, which the check reads once the magic matches: pad short input.
	const size_t length = size < sizeof(fdt_header) ? sizeof(fdt_header) : size;
	auto *tree = static_cast<uint8_t *>(std::calloc(length, 1));
	std::memcpy(tree, data, size);
	// The check trusts the size the tree claims; one that reaches past the
	// buffer names memory the boot code cannot tell from the tree, so the
	// harness keeps the claim inside what it owns.
	if (fdt_totalsize(tree) > length)
		fdt_set_totalsize(tree, static_cast<uint32_t>(length));

	const uint32_t start = dt_select_ram_start(guess, tree);
	if (start != guess && (start & 0x1fffff) != 0)
		std::abort();
	if (start != ram_start_by_lookups(guess, tree))
		std::abort();
	std::free(tree);
	return 0;
}
