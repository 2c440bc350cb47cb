// Fuzzes the formatter's string and character conversions with arbitrary
// bytes and UTF-16 units and an arbitrary buffer size. Input: one byte picks
// the format, two give the buffer size, four the precision of "%.*ls"; the
// rest is the argument.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi/format.h"

namespace {

constexpr size_t guard = 32;
constexpr unsigned char pattern = 0x5a;

struct arguments {
	unsigned format;
	int32_t precision;
	std::vector<char> bytes;
	std::vector<char16_t> units;
	int character;
};

int format(char *buffer, size_t size, const arguments &a)
{
	switch (a.format) {
	case 0:
		return snprintf(buffer, size, "%s", a.bytes.data());
	case 1:
		return snprintf(buffer, size, "%.*ls", a.precision, a.units.data());
	case 2:
		return snprintf(buffer, size, "%ls", a.units.data());
	default:
		return snprintf(buffer, size, "%lc", a.character);
	}
}

void require(bool condition)
{
	if (!condition)
		abort();
}

size_t sequence_length(unsigned char lead)
{
	return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 7)
		return 0;
	arguments a;
	a.format = data[0] % 4;
	size_t buffer_size = data[1] | (size_t)data[2] << 8;
	memcpy(&a.precision, data + 3, 4);
	const uint8_t *payload = data + 7;
	size_t length = size - 7;
	a.bytes.assign(payload, payload + length);
	a.bytes.push_back(0);
	for (size_t i = 0; i + 1 < length; i += 2)
		a.units.push_back((char16_t)(payload[i] | payload[i + 1] << 8));
	a.units.push_back(0);
	a.character = 0;
	memcpy(&a.character, payload, length < 4 ? length : 4);

	// The full text, from a size-0 run and from a buffer that holds it all.
	int full = format(nullptr, 0, a);
	require(full >= 0);
	if (a.format == 1 && a.precision >= 0)
		require(full <= a.precision);
	std::vector<char> whole(full + 1 + guard, (char)pattern);
	require(format(whole.data(), full + 1, a) == full);
	require(whole[full] == 0 && strlen(whole.data()) == (size_t)full);
	if (a.format == 0)
		require(memcmp(whole.data(), a.bytes.data(), full + 1) == 0);
	for (size_t i = full + 1; i < whole.size(); i++)
		require((unsigned char)whole[i] == pattern);

	// The cut text: nothing at or past the size, terminated, a whole-character
	// prefix of the full text.
	std::vector<unsigned char> area(buffer_size + guard, pattern);
	require(format((char *)area.data(), buffer_size, a) == full);
	for (size_t i = buffer_size; i < area.size(); i++)
		require(area[i] == pattern);
	if (buffer_size == 0)
		return 0;
	size_t last = (size_t)full < buffer_size - 1 ? (size_t)full : buffer_size - 1;
	require(area[last] == 0);
	size_t kept = strnlen((const char *)area.data(), last);
	require(memcmp(area.data(), whole.data(), kept) == 0);
	if (kept < last) {
		// Only a multi-byte sequence that would reach the last byte is
		// dropped, and nothing after it is stored.
		unsigned char lead = (unsigned char)whole[kept];
		require(a.format != 0 && lead >= 0xc0);
		require(kept + sequence_length(lead) >= buffer_size);
		for (size_t i = kept + 1; i < last; i++)
			require(area[i] == pattern);
	} else if (a.format != 0 && kept < (size_t)full) {
		require(((unsigned char)whole[kept] & 0xc0) != 0x80);
	}
	return 0;
}
