#include "report_measured.h"

#include "crc32.h"
#include "little_endian.h"
#include "report.h"

namespace {

constexpr uint32_t ev_event_tag = 6;
constexpr uint16_t sha256_id = 0x000b;
// More events than these are not listed, nor more data bytes than fit a
// report line.
constexpr uint32_t most_events = 100;
constexpr uint32_t most_data_bytes = 34;

// Digest sizes by algorithm id, as TPM 2.0 defines them; a log with any
// other algorithm is not walked further.
struct algorithm_size {
	uint16_t id;
	uint16_t size;
};
constexpr algorithm_size algorithm_sizes[] = {{0x0004, 20}, {0x000b, 32}, {0x000c, 48}, {0x000d, 64}, {0x0012, 32}};

int32_t digest_size(uint16_t id)
{
	for (const algorithm_size &a : algorithm_sizes)
		if (a.id == id)
			return a.size;
	return -1;
}

void report_bytes(const char *key, const uint8_t *bytes, uint32_t length)
{
	char text[2 * most_data_bytes + 1];
	uint32_t n = length < most_data_bytes ? length : most_data_bytes;
	for (uint32_t i = 0; i < n; i++) {
		text[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
		text[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
	}
	text[2 * n] = 0;
	report_text(key, n ? text : "none");
}

// Reports the crypto-agile records from `at` on, as many as `count` or as
// fit in `length` bytes, and gives the number reported.
uint32_t report_events(const char *prefix, const uint8_t *first, uint32_t length, uint32_t count)
{
	uint32_t offset = 0, n = 0;
	for (; n < count && n < most_events && offset + 12 <= length; n++) {
		const uint8_t *record = first + offset;
		uint32_t digests = le32(record + 8), at = 12;
		const uint8_t *sha256 = nullptr;
		bool sized = digests <= 8;
		for (uint32_t i = 0; sized && i < digests; i++) {
			int32_t size = at + 2 <= length - offset ? digest_size(le16(record + at)) : -1;
			if (size < 0) {
				sized = false;
				break;
			}
			if (le16(record + at) == sha256_id)
				sha256 = record + at + 2;
			at += 2 + (uint32_t)size;
		}
		if (!sized || at + 4 > length - offset)
			break;
		uint32_t data_size = le32(record + at);
		at += 4;
		if (data_size > length - offset - at)
			break;
		uint32_t type = le32(record + 4);
		report_dec(indexed_key(prefix, n, "offset").text, offset);
		report_dec(indexed_key(prefix, n, "pcr").text, le32(record));
		report_hex(indexed_key(prefix, n, "type").text, type);
		report_bytes(indexed_key(prefix, n, "sha256").text, sha256, sha256 ? 32 : 0);
		if (type == ev_event_tag)
			report_bytes(indexed_key(prefix, n, "data").text, record + at, data_size);
		offset += at + data_size;
	}
	return n;
}

} // namespace

void report_initrd(const void *address)
{
	const uint8_t *record = (const uint8_t *)address;
	uint32_t base = le32(record), size = le32(record + 4);
	report_hex("initrd_base", base);
	report_hex("initrd_size", size);
	crc32_table table;
	crc32_fill(table);
	report_hex("initrd_crc", crc32(table, (const uint8_t *)base, size));
}

// The copy of the log: its header, then, for the crypto-agile format, every
// record behind the Spec ID event.
void report_event_log(const void *address)
{
	const uint8_t *record = (const uint8_t *)address;
	uint32_t log_size = le32(record), format = record[8];
	const uint8_t *log = record + 9;
	report_dec("tpm_log_format", format);
	report_hex("tpm_log_size", log_size);
	report_hex("tpm_final_events_size", le32(record + 4));
	if (format != 2 || log_size < 32)
		return;
	uint32_t spec_id_size = 32 + le32(log + 28);
	if (spec_id_size > log_size)
		return;
	report_dec("tpm_log_events",
		   report_events("tpm_log_event", log + spec_id_size, log_size - spec_id_size, most_events));
}

// The firmware's final-events table: no size of its own, so its records are
// walked as far as NumberOfEvents says (within the report's limit).
void report_final_events(const void *address)
{
	const uint8_t *table = (const uint8_t *)address;
	uint32_t count = le32(table + 8);
	report_dec("tpm_final_version", le32(table));
	report_dec("tpm_final_number_of_events", count);
	report_dec("tpm_final_events", report_events("tpm_final_event", table + 16, 0x100000, count));
}
