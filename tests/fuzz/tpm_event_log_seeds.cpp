// Writes the seeds of the event-log fuzzer's corpus into the directory
// given: crypto-agile logs as EDK2 and U-Boot keep them (four banks, and
// SHA-256 alone) with a final-events table, and a format-1 log.
#include <cstdio>
#include <string>

#include "tcg2_log.h"
#include "tpm_event_log_input.h"

namespace {

using tcg2::bytes;

using tcg2::log_image;
using tcg2::log_of;

tpm_fuzz::input crypto_agile(const std::vector<tcg2::algorithm> &banks, uint8_t room)
{
	auto event = [&](uint32_t pcr, uint32_t type, const std::string &data) {
		// The digest byte follows the PCR, so events of different PCRs differ: 7 gives 0x77, 9
		// gives 0x99.
		return tcg2::pcr_event2(pcr, type, tcg2::digests_of(banks, (uint8_t)(pcr * 17)), tcg2::text(data));
	};
	log_image log = log_of({tcg2::spec_id_event(banks), event(0, 8, "firmware"),
				event(7, tcg2::ev_separator, std::string(4, '\0')),
				event(9, tcg2::ev_event_tag, "options")});
	tpm_fuzz::input in;
	in.flags = tpm_fuzz::offer_format_2 | tpm_fuzz::offer_final_events;
	in.log_2 = log.records;
	in.last_entry_2 = log.last_entry;
	in.room = room;
	// These events go into the table alone, not into log_2, so the two parts of the input hold
	// different records.
	in.final_events = tcg2::final_events(2, test_bytes::concat({event(9, tcg2::ev_event_tag, "initrd"),
							   event(5, 0x80000007, "exit boot services")}));
	return in;
}

tpm_fuzz::input format_1()
{
	log_image log = log_of({tcg2::pcr_event(0, 8, bytes(20, 1), tcg2::text("firmware")),
				tcg2::pcr_event(4, 0x80000003, bytes(20, 2), tcg2::text("boot application"))});
	tpm_fuzz::input in;
	// Format 2 is offered but answers with an error, which leaves the format-1 log as the only one
	// to be had.
	in.flags = tpm_fuzz::offer_format_2 | tpm_fuzz::format_2_fails | tpm_fuzz::offer_format_1;
	in.log_1 = log.records;
	in.last_entry_1 = log.last_entry;
	return in;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
		return 2;
	}
	// The position sets the file name, seed_0 to seed_2, so reordering renames the seeds. The
	// second one has 16 bytes of room behind its log, the first none.
	const tpm_fuzz::input seeds[] = {
		crypto_agile({tcg2::sha1, tcg2::sha256, tcg2::sha384, tcg2::sha512}, 0),
		crypto_agile({tcg2::sha256}, 16),
		format_1(),
	};
	int index = 0;
	for (const tpm_fuzz::input &seed : seeds) {
		std::string name = std::string(argv[1]) + "/seed_" + std::to_string(index++);
		std::FILE *f = std::fopen(name.c_str(), "wb");
		bytes data = tpm_fuzz::encode(seed);
		// fclose belongs to the test because buffered bytes may reach the disk only then, and a
		// failed write would otherwise go unnoticed.
		if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
			std::perror(name.c_str());
			return 1;
		}
	}
	return 0;
}
