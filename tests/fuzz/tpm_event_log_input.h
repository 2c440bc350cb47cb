// The fuzz input of the event-log copy, and its encoding for the seeds: a
// header of flags, last-entry offsets, room and lengths, then the format-2
// log, the format-1 log and the final-events table back to back (the table
// takes what is left).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tpm_fuzz {

using bytes = std::vector<uint8_t>;

constexpr uint8_t offer_format_2 = 1 << 0;
constexpr uint8_t offer_format_1 = 1 << 1;
constexpr uint8_t offer_final_events = 1 << 2;
constexpr uint8_t format_2_fails = 1 << 3;
constexpr uint8_t format_2_start_0 = 1 << 4;
constexpr uint8_t format_2_last_0 = 1 << 5;
constexpr uint8_t format_1_start_0 = 1 << 6;
constexpr uint8_t format_1_last_0 = 1 << 7;

struct input {
	uint8_t flags = 0;
	int32_t last_entry_2 = 0;
	int32_t last_entry_1 = 0;
	uint8_t room = 0;
	bytes log_2;
	bytes log_1;
	bytes final_events;
};

constexpr size_t header_size = 1 + 4 + 4 + 1 + 2 + 2;

inline bytes encode(const input &in)
{
	bytes out(header_size);
	out[0] = in.flags;
	std::memcpy(&out[1], &in.last_entry_2, 4);
	std::memcpy(&out[5], &in.last_entry_1, 4);
	out[9] = in.room;
	uint16_t lengths[2] = {(uint16_t)in.log_2.size(), (uint16_t)in.log_1.size()};
	std::memcpy(&out[10], lengths, 4);
	for (const bytes *part : {&in.log_2, &in.log_1, &in.final_events})
		out.insert(out.end(), part->begin(), part->end());
	return out;
}

// False when the data are too short for the header.
inline bool decode(const uint8_t *data, size_t size, input &in)
{
	if (size < header_size)
		return false;
	in.flags = data[0];
	std::memcpy(&in.last_entry_2, data + 1, 4);
	std::memcpy(&in.last_entry_1, data + 5, 4);
	in.room = data[9];
	uint16_t lengths[2];
	std::memcpy(lengths, data + 10, 4);
	const uint8_t *at = data + header_size, *end = data + size;
	auto take = [&](size_t length) {
		size_t n = length < (size_t)(end - at) ? length : (size_t)(end - at);
		bytes part(at, at + n);
		at += n;
		return part;
	};
	in.log_2 = take(lengths[0]);
	in.log_1 = take(lengths[1]);
	in.final_events = take(end - at);
	return true;
}

} // namespace tpm_fuzz
