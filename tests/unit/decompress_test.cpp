// The decompression driver, its XZ wrapper and the fatal stop, on real
// streams made by xz and on copies damaged the ways a payload can be.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "boot/crc32.h"
#include "boot/decompress.h"
#include "boot/halt.h"
#include "boot/xz_buffer.h"
#include "divide.h"
#include "fake_boot_console.h"
#include "xz.h"
// Last: on the host it renames malloc and free.
#include "boot/heap.h"

namespace {

// A file that cannot be opened is reported with its name and gives an empty vector; EXPECT does
// not end the test here.
std::vector<uint8_t> read_sample(const char *name)
{
	std::ifstream file(std::string(XZ_SAMPLES) + "/" + name, std::ios::binary);
	EXPECT_TRUE(file) << name;
	return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The top byte is widened before its shift, since a byte of 0x80 or more promoted to int and
// shifted by 24 would not fit.
uint32_t le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets inside a payload (XZ stream + size word).
size_t stream_size(const std::vector<uint8_t> &payload)
{
	return payload.size() - 4;
}

size_t check_offset(const std::vector<uint8_t> &payload)
{
	// The footer's backward size gives the index; the block's CRC32 lies
	// just before it.
	size_t footer = stream_size(payload) - 12;
	// The footer stores the index size in 4-byte units less one. A stored 1 means an 8-byte index,
	// so in a 100-byte stream the footer starts at 88, the index at 80 and the CRC32 at 76.
	size_t index_size = (le32(&payload[footer + 4]) + 1) * 4;
	return footer - index_size - 4;
}

// The driver's banner comes first and the halt frame follows it, so a stop before the banner or a
// second message would not match.
std::string halt_text(const std::string &message)
{
	return "Uncompressing Vetra...\n\n" + message + "\n\n -- System halted";
}

// Each test gets its own copies of the kernel and the payload and may damage them freely. The heap
// memory is static, so its contents carry over from test to test.
class driver : public ::testing::Test {
protected:
	static constexpr size_t heap_size = 0x10000;
	alignas(8) static inline uint8_t heap_memory[heap_size];
	std::vector<uint8_t> kernel = read_sample("sample.bin");
	std::vector<uint8_t> payload = read_sample("sample.payload");
	// Room past the size word, so that overrunning it shows.
	std::vector<uint8_t> output = std::vector<uint8_t>(kernel.size() + 4096, 0x5a);

	void SetUp() override
	{
		console_text().clear();
		// Zeroed so that the values checked after a run are those the driver itself has set.
		heap_base = heap_limit = heap_cursor = 0;
		alloc_count = 0;
		heap_exhausted = 0;
		// The size word behind the stream must give the kernel's length; otherwise the two samples
		// do not belong together and the test ends here.
		ASSERT_EQ(le32(&payload[stream_size(payload)]), kernel.size());
	}

	// Runs the driver on the payload; true when it returned.
	bool run(size_t heap = heap_size)
	{
		// Copied at the time of the run, so damage done after SetUp reaches the driver.
		fake_payload() = payload;
		uintptr_t start = reinterpret_cast<uintptr_t>(heap_memory);
		// A halt arrives here as the exception halted, which is how a test gets control back from
		// a stop that otherwise does not return.
		try {
			decompress_payload(output.data(), start, start + heap);
			return true;
		} catch (const halted &) {
			return false;
		}
	}
};

TEST_F(driver, unpacks_the_kernel_exactly_and_leaves_the_heap_empty)
{
	ASSERT_TRUE(run()) << console_text();
	EXPECT_EQ(console_text(), "Uncompressing Vetra... done, booting the kernel.\n");
	EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output.begin()));
	// The first byte behind the kernel still has its fill value, so nothing was written at that
	// place.
	EXPECT_EQ(output[kernel.size()], 0x5a);
	EXPECT_EQ(alloc_count, 0);
	EXPECT_EQ(heap_cursor, heap_base);
	EXPECT_EQ(heap_base, reinterpret_cast<uintptr_t>(heap_memory));
	EXPECT_EQ(heap_limit, heap_base + heap_size);
}

TEST_F(driver, bytes_after_the_stream_are_not_read_as_input)
{
	// These six bytes are the magic of a further XZ stream. They go between the stream and the
	// size word, which stays the last four bytes, so a decoder that carried on after the first
	// stream would trip over them.
	payload.insert(payload.begin() + stream_size(payload), {0xfd, '7', 'z', 'X', 'Z', 0});
	ASSERT_TRUE(run()) << console_text();
	EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), output.begin()));
}

struct damage {
	const char *name;
	void (*apply)(std::vector<uint8_t> &payload);
	const char *message;
};

// Apart from the size word case, the size word stays as it was. The truncated stream loses its
// last 20 bytes, the 12-byte footer among them.
const damage damages[] = {
	{"wrong_magic", [](std::vector<uint8_t> &p) { p[1] ^= 0x01; },
	 "Input is not in the XZ format (wrong magic bytes)"},
	{"flipped_compressed_byte", [](std::vector<uint8_t> &p) { p[stream_size(p) / 2] ^= 0x40; },
	 "XZ-compressed data is corrupt"},
	{"flipped_crc32_byte", [](std::vector<uint8_t> &p) { p[check_offset(p) + 2] ^= 0x01; },
	 "XZ-compressed data is corrupt"},
	{"size_word_below_the_stream", [](std::vector<uint8_t> &p) {
		 // The stream itself stays sound, but the size word now promises one byte less than it
		 // unpacks to.
		 put_le32(&p[stream_size(p)], le32(&p[stream_size(p)]) - 1);
	 },
	 "XZ-compressed data is corrupt"},
	{"truncated_stream", [](std::vector<uint8_t> &p) { p.erase(p.begin() + stream_size(p) - 20, p.end() - 4); },
	 "XZ-compressed data is corrupt"},
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const damage &d, std::ostream *os)
{
	*os << d.name;
}

class damaged_payload : public driver, public ::testing::WithParamInterface<damage> {};

TEST_P(damaged_payload, stops_with_its_message)
{
	// The damage comes after SetUp, whose check of the size word would fail for the case that
	// changes it.
	GetParam().apply(payload);
	EXPECT_FALSE(run());
	EXPECT_EQ(console_text(), halt_text(GetParam().message));
	EXPECT_EQ(output[kernel.size()], 0x5a) << "wrote past the size word";
}

INSTANTIATE_TEST_SUITE_P(driver, damaged_payload, ::testing::ValuesIn(damages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(driver, unsupported_check_type_stops_with_the_settings_message)
{
	// This sample replaces the one that SetUp has checked; its blocks carry a CRC64.
	payload = read_sample("sample_crc64.payload");
	EXPECT_FALSE(run());
	EXPECT_EQ(console_text(),
	          halt_text("Input was encoded with settings that are not supported by this XZ decoder"));
}

TEST_F(driver, heap_too_small_for_the_decoder_stops_with_out_of_memory)
{
	EXPECT_FALSE(run(16 * 1024));
	EXPECT_EQ(console_text(), halt_text("XZ decompressor ran out of memory"));
}

// The wrapper on its own: the decoder is released before the callback runs.
std::vector<std::string> reported;
int blocks_at_report;

// Unlike the driver's halt this callback returns, so the test also sees what the wrapper does
// afterwards and what it returns.
void record_error(const char *message)
{
	reported.push_back(message);
	blocks_at_report = alloc_count;
}

TEST_F(driver, wrapper_reports_once_after_releasing_the_decoder)
{
	uintptr_t start = reinterpret_cast<uintptr_t>(heap_memory);
	// The wrapper runs without the driver here, so the test sets the heap bounds itself; the
	// cursor is still zero from SetUp.
	heap_base = start;
	heap_limit = start + heap_size;
	payload[0] = 0;
	reported.clear();
	// No block count is negative, so a callback that never ran cannot pass for one that saw zero
	// blocks.
	blocks_at_report = -1;
	EXPECT_EQ(xz_decompress_buffer(payload.data(), payload.size(), output.data(), kernel.size(), record_error), -1);
	EXPECT_EQ(reported, std::vector<std::string>{"Input is not in the XZ format (wrong magic bytes)"});
	EXPECT_EQ(blocks_at_report, 0);
	EXPECT_EQ(heap_cursor, start);
}

TEST(crc32, matches_the_ieee_check_value)
{
	xz_crc32_init();
	const char text[] = "123456789";
	EXPECT_EQ(xz_crc32(reinterpret_cast<const uint8_t *>(text), 9, 0), 0xcbf43926u);
	EXPECT_EQ(crc32_table[1], 0x77073096u);
	// The CRC of the first four digits is handed in as the start value for the other five and must
	// give the same result as one run.
	EXPECT_EQ(xz_crc32(reinterpret_cast<const uint8_t *>(text) + 4, 5,
	                   xz_crc32(reinterpret_cast<const uint8_t *>(text), 4, 0)),
	          0xcbf43926u);
}

// The definition, one bit at a time, without the table.
uint32_t crc32_bitwise(const uint8_t *bytes, size_t size, uint32_t crc)
{
	// Inverted on the way in and out, so a finished value can be passed back in to continue.
	crc = ~crc;
	while (size--) {
		crc ^= *bytes++;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ ((crc & 1) ? 0xedb88320u : 0);
	}
	return ~crc;
}

// The routine reads whole aligned words between a byte-wise head and tail:
// every start alignment and every length up to several words, in one run
// and split in two.
TEST(crc32, agrees_with_the_definition_at_every_alignment_and_length)
{
	xz_crc32_init();
	alignas(8) uint8_t bytes[72];
	// The odd factor makes the 72 bytes differ from each other, so a byte read from the wrong
	// place changes the sum.
	for (size_t i = 0; i < sizeof bytes; i++)
		bytes[i] = static_cast<uint8_t>(i * 167 + 13);
	const uint32_t seed = 0x5a5a1234;
	for (size_t start = 0; start < 8; start++) {
		for (size_t size = 0; start + size <= sizeof bytes; size++) {
			const uint8_t *run = bytes + start;
			const uint32_t expected = crc32_bitwise(run, size, seed);
			EXPECT_EQ(xz_crc32(run, size, seed), expected) << "start " << start << ", " << size << " bytes";
			// A third moves the second part to another alignment: from start 1 with 10 bytes the
			// head takes 3 and the rest begins at offset 4. Sizes below 3 give an empty head.
			const size_t head = size / 3;
			EXPECT_EQ(xz_crc32(run + head, size - head, xz_crc32(run, head, seed)), expected)
				<< "start " << start << ", " << size << " bytes split after " << head;
		}
	}
}

struct stop_hook {
	const char *name;
	void (*call)();
	const char *message;
};

// The two bounds cases pass different names and expect the same text: the name does not reach the
// console.
const stop_hook hooks[] = {
	{"division_by_zero", [] { report_division_by_zero(); }, "Attempting division by 0!"},
	{"bounds_overflow_strnlen", [] { report_bounds_overflow("strnlen"); }, "detected buffer overflow"},
	{"bounds_overflow_any_name", [] { report_bounds_overflow("memcpy"); }, "detected buffer overflow"},
	{"halt_with_message", [] { halt_with_message("anything"); }, "anything"},
};

void PrintTo(const stop_hook &h, std::ostream *os)
{
	*os << h.name;
}

class fatal_stop : public ::testing::TestWithParam<stop_hook> {};

TEST_P(fatal_stop, frames_the_message_and_never_returns)
{
	console_text().clear();
	EXPECT_THROW(GetParam().call(), halted);
	// The driver has not run, so the frame stands without the banner that halt_text puts before
	// it.
	EXPECT_EQ(console_text(), std::string("\n\n") + GetParam().message + "\n\n -- System halted");
}

INSTANTIATE_TEST_SUITE_P(halt, fatal_stop, ::testing::ValuesIn(hooks),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
