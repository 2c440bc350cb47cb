// Event-log records as TPM firmware writes them, for tests and fuzz seeds:
// format-1 records, the Spec ID event that opens a crypto-agile log, its
// records, and the final-events table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_bytes.h"

namespace tcg2 {

using test_bytes::bytes;

constexpr uint32_t ev_no_action = 3;
constexpr uint32_t ev_event_tag = 6;
constexpr uint32_t ev_separator = 4;

struct algorithm {
	uint16_t id;
	uint16_t digest_size;
};
constexpr algorithm sha1 = {0x0004, 20};
constexpr algorithm sha256 = {0x000b, 32};
constexpr algorithm sha384 = {0x000c, 48};
constexpr algorithm sha512 = {0x000d, 64};

inline void put(bytes &out, uint64_t value, int size)
{
	for (int i = 0; i < size; i++)
		out.push_back((uint8_t)(value >> (8 * i)));
}

// A format-1 record: PCRIndex, EventType, a 20-byte digest, EventSize and
// the event data.
inline bytes pcr_event(uint32_t pcr, uint32_t type, const bytes &digest, const bytes &data)
{
	bytes out;
	put(out, pcr, 4);
	put(out, type, 4);
	bytes d = digest;
	d.resize(20);
	out.insert(out.end(), d.begin(), d.end());
	put(out, data.size(), 4);
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// The Spec ID event listing `algorithms` (ids and digest sizes), with no
// vendor data.
inline bytes spec_id_event(const std::vector<algorithm> &algorithms)
{
	bytes data;
	const char signature[16] = "Spec ID Event03";
	data.insert(data.end(), signature, signature + 16);
	put(data, 0, 4); // platform class
	data.insert(data.end(), {0, 2, 0, 2}); // version minor, major, errata, UINTN size
	put(data, algorithms.size(), 4);
	for (const algorithm &a : algorithms) {
		put(data, a.id, 2);
		put(data, a.digest_size, 2);
	}
	data.push_back(0); // vendor info size
	return pcr_event(0, ev_no_action, {}, data);
}

// One digest of a crypto-agile record: the algorithm id and its bytes.
struct digest {
	uint16_t id;
	bytes value;
};

// Digests of every algorithm of the list, each filled with `fill`.
inline std::vector<digest> digests_of(const std::vector<algorithm> &algorithms, uint8_t fill)
{
	std::vector<digest> out;
	for (const algorithm &a : algorithms)
		out.push_back({a.id, bytes(a.digest_size, fill)});
	return out;
}

// A crypto-agile record: PCRIndex, EventType, the digest count, the
// digests, EventSize and the event data.
inline bytes pcr_event2(uint32_t pcr, uint32_t type, const std::vector<digest> &digests, const bytes &data,
			uint32_t count_written = UINT32_MAX)
{
	bytes out;
	put(out, pcr, 4);
	put(out, type, 4);
	put(out, count_written == UINT32_MAX ? digests.size() : count_written, 4);
	for (const digest &d : digests) {
		put(out, d.id, 2);
		out.insert(out.end(), d.value.begin(), d.value.end());
	}
	put(out, data.size(), 4);
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// The final-events table: Version 1, NumberOfEvents, the records.
inline bytes final_events(uint64_t number_of_events, const bytes &records)
{
	bytes out;
	put(out, 1, 8);
	put(out, number_of_events, 8);
	out.insert(out.end(), records.begin(), records.end());
	return out;
}

// Records back to back, and the offset of the last one: what GetEventLog
// gives as the log and its last entry.
struct log_image {
	bytes records;
	int32_t last_entry;
};

inline log_image log_of(std::initializer_list<bytes> records)
{
	log_image out{{}, 0};
	for (const bytes &r : records) {
		out.last_entry = (int32_t)out.records.size();
		out.records.insert(out.records.end(), r.begin(), r.end());
	}
	return out;
}

inline bytes text(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

} // namespace tcg2
