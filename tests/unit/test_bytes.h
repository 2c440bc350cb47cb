// Byte strings that tests build inputs and expectations from: runs of bytes
// that show when they land out of place, parts back to back, and text as
// firmware keeps UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_bytes {

using bytes = std::vector<uint8_t>;

// `size` bytes that repeat only every 64 KiB and differ at every offset
// from the run of another seed, so that a shifted, cut or swapped copy shows.
inline bytes pattern(size_t size, uint8_t seed)
{
	bytes out(size);
	for (size_t i = 0; i < size; i++)
		out[i] = (uint8_t)(seed + i * 7 + (i >> 8));
	return out;
}

inline bytes concat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// The units of the text, each little-endian; no NUL unit is added.
inline bytes utf16_bytes(const std::u16string &text)
{
	bytes out;
	for (char16_t unit : text) {
		out.push_back((uint8_t)unit);
		out.push_back((uint8_t)(unit >> 8));
	}
	return out;
}

} // namespace test_bytes
