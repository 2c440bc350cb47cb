// Measurements through the TCG2 protocol and the copy of its event log for
// the kernel, against the fake firmware.
#include <string>
#include <vector>

#include "efi/options.h"
#include "efi/system_table.h"
#include "efi/tpm.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_firmware_tcg2.h"
#include "tagged_events.h"
#include "tcg2_log.h"
#include "test_bytes.h"

namespace {

using fake::bytes;
using tcg2::algorithm;
using tcg2::initrd_event;
using tcg2::load_options_event;
using tcg2::log_image;
using tcg2::log_of;
using tcg2::pcr_event;
using tcg2::pcr_event2;
using tcg2::text;
using test_bytes::concat;
using test_bytes::utf16_bytes;

const std::vector<algorithm> four_banks = {tcg2::sha1, tcg2::sha256, tcg2::sha384, tcg2::sha512};

bytes le32(uint32_t value)
{
	bytes out;
	tcg2::put(out, value, 4);
	return out;
}

// A crypto-agile record with a digest for each of the four banks.
bytes event2(uint32_t pcr, uint32_t type, const bytes &data, uint8_t fill = 0x11)
{
	return pcr_event2(pcr, type, tcg2::digests_of(four_banks, fill), data);
}

const bytes spec_id = tcg2::spec_id_event(four_banks);
const bytes separator = event2(7, tcg2::ev_separator, bytes(4, 0));
const bytes tagged = event2(9, tcg2::ev_event_tag, text("tagged event"));

class tpm : public fake::firmware_test {
protected:
	// The published record's fields and log, after checking its pool block:
	// ACPI-reclaim memory of log_size + 12 bytes, three zero bytes behind
	// the log.
	struct published {
		uint32_t log_size;
		uint32_t final_events_size;
		uint8_t log_format;
		bytes log;
	};

	std::optional<published> record()
	{
		auto *r = (const tpm_event_log_record *)fw.table(tpm_event_log_record_guid);
		if (!r)
			return std::nullopt;
		bool found = false;
		for (const fake::pool_block &b : fw.pool_blocks())
			if (b.address == (uint64_t)(uintptr_t)r) {
				found = true;
				EXPECT_EQ(b.type, efi_acpi_reclaim_memory);
				EXPECT_EQ(b.size, r->log_size + 12u);
			}
		EXPECT_TRUE(found) << "the record is no pool block";
		EXPECT_EQ(bytes(r->log_data + r->log_size, r->log_data + r->log_size + 3), bytes(3, 0));
		return published{r->log_size, r->final_events_size, r->log_format,
				 bytes(r->log_data, r->log_data + r->log_size)};
	}

	// Nothing is left of the call but the published record.
	void expect_nothing_left()
	{
		fw.keep_installed_tables();
		EXPECT_EQ(fw.leaks(), fake::nothing);
	}
};

TEST_F(tpm, each_row_is_measured_as_its_tagged_event)
{
	struct row_case {
		uint32_t index;
		bytes data;
		bytes event;
	};
	const row_case rows[] = {
		{initrd_measurement, bytes(5000, 0x5a), initrd_event},
		{load_options_measurement, utf16_bytes(u"root=x\0"), load_options_event},
	};
	fake::offer_tcg2(fw, {});
	for (const row_case &row : rows) {
		SCOPED_TRACE(row.index);
		const void *data = fw.place(row.data);
		fw.mark();
		ASSERT_EQ(tpm_measure_with_tag(data, (uint32_t)row.data.size(), row.index), efi_success);
		auto measured = fake::tcg2_measurements(fw);
		ASSERT_FALSE(measured.empty());
		EXPECT_EQ(measured.back().flags, 0u);
		EXPECT_EQ(measured.back().data_address, (uint64_t)(uintptr_t)data);
		EXPECT_EQ(measured.back().data, row.data);
		EXPECT_EQ(measured.back().event, row.event);
		EXPECT_EQ(fw.calls_to("AllocatePool")[0].args[0], efi_loader_data);
		EXPECT_EQ(fw.leaks(), fake::nothing);
		fw.clear_calls();
	}
	EXPECT_EQ(fw.console(), "");
}

TEST_F(tpm, rows_are_64_bytes_with_the_description_and_its_nul)
{
	auto row = [](uint32_t tag, uint8_t size, const std::string &description) {
		bytes description_bytes = text(description);
		description_bytes.resize(52);
		return concat({{9, 0, 0, 0}, le32(tag), {size, 0, 0, 0}, description_bytes});
	};
	const uint8_t *table = (const uint8_t *)tagged_event_table;
	EXPECT_EQ(bytes(table, table + sizeof tagged_event_table),
		  concat({row(0x8f3b22ec, 13, "Vetra initrd"), row(0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions")}));
}

// The command line's conversion hands every raw byte of the load options
// to the measurement, row 1, before it converts them.
TEST_F(tpm, load_options_are_measured_raw_before_conversion)
{
	struct options_case {
		const char *what;
		bytes raw;
		bool null_pointer;
		bool measured;
	};
	const options_case cases[] = {
		{"terminated text", utf16_bytes(u"quiet initrd=a.img\0"), false, true},
		{"odd size", {'a', 0, 'b'}, false, true},
		{"no options", {}, false, false},
		{"size without options", bytes(8, 'x'), true, false},
	};
	fake::offer_tcg2(fw, {});
	size_t before = 0;
	for (const options_case &c : cases) {
		SCOPED_TRACE(c.what);
		fw.set_load_options_bytes(c.raw);
		if (c.null_pointer)
			fw.set_load_options_raw(nullptr, (uint32_t)c.raw.size());
		uint32_t size;
		char *line = convert_load_options(fw.loaded_image(), &size);
		ASSERT_NE(line, nullptr);
		system_table->boot_services->free_pool(line);
		auto measured = fake::tcg2_measurements(fw);
		ASSERT_EQ(measured.size(), before + c.measured);
		if (c.measured) {
			EXPECT_EQ(measured.back().data_address, (uint64_t)(uintptr_t)fw.loaded_image()->load_options);
			EXPECT_EQ(measured.back().data, c.raw);
			EXPECT_EQ(measured.back().event, load_options_event);
		}
		before = measured.size();
	}
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

struct injection {
	const char *call;
	efi_status status;
	size_t nth;
};

void arm(fake::firmware &fw, const std::vector<injection> &injections)
{
	for (const injection &i : injections)
		fw.fail(i.call, i.status, i.nth);
}

struct measure_case {
	const char *name;
	bool tcg2;
	std::vector<injection> injections;
	uint32_t index;
	efi_status status;
	std::string console;
	size_t hash_calls;
};

void PrintTo(const measure_case &c, std::ostream *out)
{
	*out << c.name;
}

class measure_failures : public tpm, public testing::WithParamInterface<measure_case> {};

TEST_P(measure_failures, warn_with_the_row_and_the_status)
{
	const measure_case &c = GetParam();
	if (c.tcg2)
		fake::offer_tcg2(fw, {});
	arm(fw, c.injections);
	const void *data = fw.place(bytes(64, 1));
	EXPECT_EQ(tpm_measure_with_tag(data, 64, c.index), c.status);
	EXPECT_EQ(fw.console(), c.console);
	EXPECT_EQ(fw.calls_to("Tcg2.HashLogExtendEvent").size(), c.hash_calls);
	EXPECT_TRUE(fake::tcg2_measurements(fw).empty());
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

INSTANTIATE_TEST_SUITE_P(
	tpm, measure_failures,
	testing::Values(
		measure_case{"no_tpm", false, {}, initrd_measurement, efi_unsupported, "", 0},
		measure_case{"lookup_fails", true, {{"LocateProtocol", efi_not_found, 1}}, load_options_measurement,
			     efi_unsupported, "", 0},
		measure_case{"no_pool_for_the_event", true, {{"AllocatePool", efi_out_of_resources, 1}},
			     load_options_measurement, efi_out_of_resources,
			     "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\n", 0},
		measure_case{"tpm_refuses_the_initrd", true, {{"Tcg2.HashLogExtendEvent", efi_device_error, 1}},
			     initrd_measurement, efi_device_error,
			     "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\n", 1},
		measure_case{"tpm_refuses_the_load_options", true,
			     {{"Tcg2.HashLogExtendEvent", efi_invalid_parameter, 1}}, load_options_measurement,
			     efi_invalid_parameter, "EFI stub: WARNING: Failed to measure data for event 1: 0x80000002\n",
			     1}),
	[](const testing::TestParamInfo<measure_case> &info) { return std::string(info.param.name); });

// --- The copy of the event log.

bytes patched(bytes b, size_t offset, std::initializer_list<uint8_t> values)
{
	std::copy(values.begin(), values.end(), b.begin() + offset);
	return b;
}

// A Spec ID event broken in one field.
bytes spec_id_with(size_t offset, std::initializer_list<uint8_t> values)
{
	return patched(spec_id, offset, values);
}

fake::tcg2_log crypto_agile(const log_image &image, size_t room = 0)
{
	fake::tcg2_log log;
	log.records = image.records;
	log.last_entry = image.last_entry;
	log.room = room;
	return log;
}

fake::tcg2_config format_2(const log_image &image)
{
	fake::tcg2_config config;
	config.tcg_2 = crypto_agile(image);
	return config;
}

fake::tcg2_config format_2_with_final(const log_image &image, const bytes &final_events)
{
	fake::tcg2_config config = format_2(image);
	config.final_events = final_events;
	return config;
}

const bytes sha1_digest(20, 0x33);
const bytes boot_event = pcr_event(0, 8, sha1_digest, text("firmware"));
const bytes last_event = pcr_event(4, 0x80000003, sha1_digest, text("boot application"));

fake::tcg2_config format_1_only(efi_status format_2_status, bool format_2_start_0)
{
	fake::tcg2_config config;
	if (format_2_status != efi_invalid_parameter || format_2_start_0) {
		config.tcg_2 = crypto_agile(log_of({spec_id, separator}));
		config.tcg_2->status = format_2_status;
		config.tcg_2->start_is_zero = format_2_start_0;
	}
	config.tcg_1_2 = fake::tcg2_log{};
	log_image image = log_of({boot_event, last_event});
	config.tcg_1_2->records = image.records;
	config.tcg_1_2->last_entry = image.last_entry;
	config.final_events = tcg2::final_events(1, tagged);
	return config;
}

// Crypto-agile records that the Spec ID event cannot size, each for one
// reason.
const std::vector<algorithm> sm3_instead_of_sha512 = {tcg2::sha1, tcg2::sha256, tcg2::sha384, {0x0012, 64}};
const bytes unknown_algorithm = pcr_event2(9, tcg2::ev_event_tag, tcg2::digests_of(sm3_instead_of_sha512, 2),
					   text("x"));
const bytes three_digests = pcr_event2(9, tcg2::ev_event_tag,
				       tcg2::digests_of({tcg2::sha1, tcg2::sha256, tcg2::sha384}, 2), text("x"));
const bytes count_above_digests =
	pcr_event2(9, tcg2::ev_event_tag, tcg2::digests_of(four_banks, 2), text("x"), 5);
const bytes type_and_size_0 = event2(0, 0, {});
// A Spec ID event that lists SHA-256 twice, first with its own size, and a
// record sized by that first entry.
const bytes sha256_twice = tcg2::spec_id_event({tcg2::sha256, {0x000b, 48}});
const bytes two_sha256_digests =
	pcr_event2(9, tcg2::ev_event_tag, tcg2::digests_of({tcg2::sha256, tcg2::sha256}, 4), text("ab"));
// The last record's EventSize (behind its digests) made larger than the
// bytes that follow it.
const bytes size_past_the_end = patched(tagged, 184, {0xe8, 0x03, 0, 0});

struct copy_case {
	const char *name;
	std::optional<fake::tcg2_config> (*config)();
	std::vector<injection> injections;
	bool published;
	uint8_t format;
	size_t log_size;
	uint32_t final_events_size;
	std::string console;
};

void PrintTo(const copy_case &c, std::ostream *out)
{
	*out << c.name;
}

class log_copies : public tpm, public testing::WithParamInterface<copy_case> {};

TEST_P(log_copies, record_holds_the_log_its_format_and_the_final_events_size)
{
	const copy_case &c = GetParam();
	std::optional<fake::tcg2_config> config = c.config();
	if (config)
		fake::offer_tcg2(fw, *config);
	arm(fw, c.injections);
	save_tpm_event_log();
	EXPECT_EQ(fw.console(), c.console);
	auto r = record();
	EXPECT_EQ(r.has_value(), c.published);
	if (r) {
		const fake::tcg2_log &log = c.format == 1 ? *config->tcg_1_2 : *config->tcg_2;
		EXPECT_EQ(r->log_format, c.format);
		EXPECT_EQ(r->log_size, c.log_size);
		EXPECT_EQ(r->final_events_size, c.final_events_size);
		ASSERT_LE(c.log_size, log.records.size());
		EXPECT_EQ(r->log, bytes(log.records.begin(), log.records.begin() + c.log_size));
	}
	expect_nothing_left();
}

std::string copy_name(const testing::TestParamInfo<copy_case> &info)
{
	return info.param.name;
}

const log_image whole = log_of({spec_id, separator, tagged});
const size_t whole_size = spec_id.size() + separator.size() + tagged.size();
const size_t up_to_last = spec_id.size() + separator.size();

// The last record of a log of the Spec ID event, a separator and `last`.
std::optional<fake::tcg2_config> last_is(const bytes &last)
{
	return format_2(log_of({spec_id, separator, last}));
}

// A log that opens with `first` instead of the Spec ID event.
std::optional<fake::tcg2_config> opened_by(const bytes &first)
{
	return format_2(log_of({first, separator, tagged}));
}

INSTANTIATE_TEST_SUITE_P(
	formats, log_copies,
	testing::Values(
		copy_case{"format_2_whole_log", [] { return std::optional(format_2(whole)); }, {}, true, 2, whole_size, 0,
			  ""},
		copy_case{"log_area_larger_than_the_log",
			  [] {
				  fake::tcg2_config config;
				  config.tcg_2 = crypto_agile(whole, 4096);
				  return std::optional(config);
			  },
			  {}, true, 2, whole_size, 0, ""},
		copy_case{"format_2_refused_format_1_offered",
			  [] { return std::optional(format_1_only(efi_invalid_parameter, false)); }, {}, true, 1,
			  boot_event.size() + last_event.size(), 0, ""},
		copy_case{"format_2_failing_format_1_offered",
			  [] { return std::optional(format_1_only(efi_device_error, false)); }, {}, true, 1,
			  boot_event.size() + last_event.size(), 0, ""},
		copy_case{"format_2_at_address_0_format_1_offered",
			  [] { return std::optional(format_1_only(efi_success, true)); }, {}, true, 1,
			  boot_event.size() + last_event.size(), 0, ""},
		copy_case{"no_format_offered", [] { return std::optional(fake::tcg2_config{}); }, {}, false, 0, 0, 0, ""},
		copy_case{"format_1_refused_too",
			  [] {
				  auto config = format_1_only(efi_invalid_parameter, false);
				  config.tcg_1_2->status = efi_device_error;
				  return std::optional(config);
			  },
			  {}, false, 0, 0, 0, ""},
		copy_case{"format_1_at_address_0",
			  [] {
				  auto config = format_1_only(efi_invalid_parameter, false);
				  config.tcg_1_2->start_is_zero = true;
				  return std::optional(config);
			  },
			  {}, false, 0, 0, 0, ""},
		copy_case{"no_tpm", [] { return std::optional<fake::tcg2_config>(); }, {}, false, 0, 0, 0, ""}),
	copy_name);

INSTANTIATE_TEST_SUITE_P(
	last_records, log_copies,
	testing::Values(
		copy_case{"last_entry_address_0",
			  [] {
				  auto config = format_2_with_final(whole, tcg2::final_events(1, tagged));
				  config.tcg_2->last_entry.reset();
				  return std::optional(config);
			  },
			  {}, true, 2, 0, (uint32_t)tagged.size(), ""},
		copy_case{"spec_id_event_only", [] { return std::optional(format_2(log_of({spec_id}))); }, {}, true, 2, 0,
			  0, ""},
		copy_case{"spec_id_pcr_not_0", [] { return opened_by(spec_id_with(0, {1})); }, {}, true, 2, up_to_last, 0,
			  ""},
		copy_case{"spec_id_type_not_no_action", [] { return opened_by(spec_id_with(4, {4})); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"spec_id_digest_not_0", [] { return opened_by(spec_id_with(13, {1})); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"spec_id_signature_differs", [] { return opened_by(spec_id_with(46, {'4'})); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"spec_id_signature_without_nul", [] { return opened_by(spec_id_with(47, {' '})); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"spec_id_lists_no_algorithm", [] { return opened_by(spec_id_with(56, {0})); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"algorithm_missing_from_the_spec_id_list", [] { return last_is(unknown_algorithm); }, {}, true,
			  2, up_to_last, 0, ""},
		copy_case{"fewer_digests_than_algorithms", [] { return last_is(three_digests); }, {}, true, 2, up_to_last,
			  0, ""},
		copy_case{"digest_count_above_the_algorithms", [] { return last_is(count_above_digests); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"type_and_event_size_0", [] { return last_is(type_and_size_0); }, {}, true, 2, up_to_last, 0,
			  ""},
		copy_case{"type_0_with_event_data", [] { return last_is(event2(0, 0, {7})); }, {}, true, 2,
			  up_to_last + 189, 0, ""},
		copy_case{"event_size_0_with_a_type", [] { return last_is(event2(9, tcg2::ev_event_tag, {})); }, {}, true,
			  2, up_to_last + 188, 0, ""},
		copy_case{"digest_sizes_from_the_first_entry_of_an_algorithm",
			  [] { return std::optional(format_2(log_of({sha256_twice, two_sha256_digests}))); }, {}, true, 2,
			  sha256_twice.size() + two_sha256_digests.size(), 0, ""},
		copy_case{"last_record_runs_past_the_log_memory", [] { return last_is(size_past_the_end); }, {}, true, 2,
			  up_to_last, 0, ""},
		copy_case{"last_record_cut_by_the_log_memory",
			  [] {
				  log_image image = log_of({spec_id, separator, tagged});
				  image.records.resize(image.records.size() - 1);
				  return std::optional(format_2(image));
			  },
			  {}, true, 2, up_to_last, 0, ""},
		copy_case{"spec_id_list_runs_past_the_log_memory",
			  [] { return opened_by(spec_id_with(56, {0, 0, 0, 0x10})); }, {}, true, 2, up_to_last, 0, ""},
		copy_case{"spec_id_event_cut_short",
			  [] {
				  log_image image{bytes(spec_id.begin(), spec_id.begin() + 40), 0};
				  return std::optional(format_2(image));
			  },
			  {}, true, 2, 0, 0, ""},
		copy_case{"last_entry_before_the_log",
			  [] {
				  auto config = format_2(whole);
				  config.tcg_2->last_entry = -200;
				  return std::optional(config);
			  },
			  {}, true, 2, 0, 0, ""},
		copy_case{"last_entry_past_the_log_memory",
			  [] {
				  auto config = format_2(whole);
				  config.tcg_2->last_entry = (int64_t)whole_size + 8;
				  return std::optional(config);
			  },
			  {}, true, 2, 0, 0, ""},
		copy_case{"format_1_last_record_runs_past_the_log_memory",
			  [] {
				  auto config = format_1_only(efi_invalid_parameter, false);
				  config.tcg_1_2->records = concat({boot_event, patched(last_event, 28, {0, 0x10})});
				  return std::optional(config);
			  },
			  {}, true, 1, boot_event.size(), 0, ""},
		copy_case{"format_1_last_header_cut_by_the_log_memory",
			  [] {
				  auto config = format_1_only(efi_invalid_parameter, false);
				  config.tcg_1_2->records = concat({boot_event, bytes(last_event.begin(), last_event.begin() + 30)});
				  return std::optional(config);
			  },
			  {}, true, 1, boot_event.size(), 0, ""}),
	copy_name);

INSTANTIATE_TEST_SUITE_P(
	final_events, log_copies,
	testing::Values(
		copy_case{"two_final_events",
			  [] { return std::optional(format_2_with_final(whole, tcg2::final_events(2, concat({tagged, separator})))); },
			  {}, true, 2, whole_size, (uint32_t)(tagged.size() + separator.size()), ""},
		copy_case{"number_of_events_0",
			  [] { return std::optional(format_2_with_final(whole, tcg2::final_events(0, tagged))); }, {}, true, 2,
			  whole_size, 0, ""},
		copy_case{"first_final_event_cannot_be_sized",
			  [] {
				  return std::optional(
					  format_2_with_final(whole, tcg2::final_events(2, concat({unknown_algorithm, tagged}))));
			  },
			  {}, true, 2, whole_size, 0, ""},
		copy_case{"second_final_event_cannot_be_sized",
			  [] {
				  return std::optional(format_2_with_final(
					  whole, tcg2::final_events(3, concat({tagged, type_and_size_0, separator}))));
			  },
			  {}, true, 2, whole_size, (uint32_t)tagged.size(), ""},
		copy_case{"number_of_events_2_pow_31",
			  [] {
				  return std::optional(format_2_with_final(whole, tcg2::final_events(0x80000000u, tagged)));
			  },
			  {}, true, 2, whole_size, 0, ""},
		copy_case{"number_of_events_low_32_bits_0",
			  [] {
				  return std::optional(format_2_with_final(whole, tcg2::final_events(0x100000000ull, tagged)));
			  },
			  {}, true, 2, whole_size, 0, ""},
		copy_case{"number_of_events_counted_by_its_low_32_bits",
			  [] {
				  return std::optional(
					  format_2_with_final(whole, tcg2::final_events(0x100000001ull, concat({tagged, tagged}))));
			  },
			  {}, true, 2, whole_size, (uint32_t)tagged.size(), ""},
		copy_case{"more_events_counted_than_the_table_memory_holds",
			  [] {
				  return std::optional(format_2_with_final(whole, tcg2::final_events(5, concat({tagged, separator}))));
			  },
			  {}, true, 2, whole_size, (uint32_t)(tagged.size() + separator.size()), ""},
		copy_case{"final_events_header_cut_by_its_memory",
			  [] {
				  bytes table = tcg2::final_events(1, {});
				  table.resize(12);
				  return std::optional(format_2_with_final(whole, table));
			  },
			  {}, true, 2, whole_size, 0, ""},
		copy_case{"final_events_of_a_log_without_spec_id",
			  [] {
				  auto config = format_2_with_final(log_of({spec_id_with(0, {1}), separator, tagged}),
								    tcg2::final_events(1, tagged));
				  return std::optional(config);
			  },
			  {}, true, 2, up_to_last, 0, ""},
		copy_case{"final_events_ignored_for_format_1",
			  [] { return std::optional(format_1_only(efi_invalid_parameter, false)); }, {}, true, 1,
			  boot_event.size() + last_event.size(), 0, ""}),
	copy_name);

INSTANTIATE_TEST_SUITE_P(
	failures, log_copies,
	testing::Values(
		copy_case{"lookup_fails", [] { return std::optional(format_2(whole)); },
			  {{"LocateProtocol", efi_not_found, 1}}, false, 0, 0, 0, ""},
		copy_case{"no_pool_for_the_record", [] { return std::optional(format_2(whole)); },
			  {{"AllocatePool", efi_out_of_resources, 2}}, false, 0, 0, 0,
			  "EFI stub: ERROR: Unable to allocate memory for event log\n"},
		copy_case{"record_not_installed", [] { return std::optional(format_2(whole)); },
			  {{"InstallConfigurationTable", efi_out_of_resources, 1}}, false, 0, 0, 0, ""},
		copy_case{"memory_map_unreadable",
			  [] { return std::optional(format_2_with_final(whole, tcg2::final_events(1, tagged))); },
			  {{"GetMemoryMap", efi_device_error, 1}}, true, 2, 0, 0, ""}),
	copy_name);

} // namespace
