// The decoder alone: the objects the image decodes its payload with, run on
// a payload that QEMU's loader placed in RAM, outside any boot. It reports
// the generic timer's ticks across the one call; under -icount they count
// instructions, as the probe's reading does for a whole boot.
#include <stddef.h>
#include <stdint.h>

#include "cp15.h"
#include "heap.h"
#include "report.h"
#include "semihosting.h"
#include "xz_buffer.h"

namespace {

// Where bench/boot_cost.py has QEMU's loader put the payload (the XZ stream
// and its size word) and the payload's length in bytes; the output goes
// between this program and the payload.
uint8_t *const payload = reinterpret_cast<uint8_t *>(0x50000000);
const volatile uint32_t *const payload_length = reinterpret_cast<const uint32_t *>(0x4ffffff0);
uint8_t *const output = reinterpret_cast<uint8_t *>(0x41000000);

// The 64 KiB heap the start-up road gives the driver.
alignas(8) uint8_t heap[64 * 1024];

uint32_t read_le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void fail(const char *message)
{
	report_text("decoder_error", message);
	semihosting::exit(false);
}

} // namespace

extern "C" [[noreturn]] void report_division_by_zero()
{
	fail("Attempting division by 0!");
}

extern "C" [[noreturn]] void test_main()
{
	heap_base = reinterpret_cast<uintptr_t>(heap);
	heap_limit = heap_base + sizeof heap;
	const size_t length = *payload_length;
	const uint32_t unpacked = read_le32(payload + length - 4);
	const uint64_t before = cp15::cntpct();
	const int result = xz_decompress_buffer(payload, length, output, unpacked, fail);
	const uint64_t after = cp15::cntpct();
	if (result != 0)
		fail("decompressor returned an error");
	report_hex64("decoder_ticks", after - before);
	semihosting::exit(true);
}
