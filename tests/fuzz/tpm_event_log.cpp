// Fuzzes the copy of the firmware's event log: arbitrary logs of both
// formats, arbitrary last-entry addresses and an arbitrary final-events
// table, given by the fake firmware's TCG2 protocol. Each log and the table
// lie in firmware memory that ends right behind them, below a poisoned
// guard page, so a read past them is caught. What is published must be a
// prefix of the log that GetEventLog answered with, and a final-events size
// within the table; nothing but the record may be left.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/tpm.h"
#include "efi/uefi_guids.h"
#include "fake_firmware.h"
#include "fake_firmware_check.h"
#include "fake_firmware_tcg2.h"
#include "tpm_event_log_input.h"

namespace {

using fake::bytes;
using namespace tpm_fuzz;

fake::tcg2_log log_of(const bytes &records, int32_t last_entry, bool last_0, bool start_0, uint8_t room)
{
	fake::tcg2_log log;
	log.records = records;
	if (last_0)
		log.last_entry.reset();
	else
		log.last_entry = last_entry;
	log.start_is_zero = start_0;
	log.room = room;
	return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	input in;
	if (!decode(data, size, in))
		return 0;
	fake::config small;
	small.ram_size = 8u << 20;
	fake::firmware fw(small);
	system_table = fw.system_table();
	log_threshold = 7;

	fake::tcg2_config config;
	if (in.flags & offer_format_2) {
		config.tcg_2 = log_of(in.log_2, in.last_entry_2, in.flags & format_2_last_0, in.flags & format_2_start_0,
				      in.room);
		if (in.flags & format_2_fails)
			config.tcg_2->status = efi_device_error;
	}
	if (in.flags & offer_format_1)
		config.tcg_1_2 = log_of(in.log_1, in.last_entry_1, in.flags & format_1_last_0,
					in.flags & format_1_start_0, in.room);
	if (in.flags & offer_final_events)
		config.final_events = in.final_events;
	fake::offer_tcg2(fw, config);
	save_tpm_event_log();

	auto *record = (const tpm_event_log_record *)fw.table(tpm_event_log_record_guid);
	if (record) {
		uint32_t format = record->log_format;
		require(format == 1 || format == 2, "the record names no format", fw);
		const fake::tcg2_log &log = format == 2 ? *config.tcg_2 : *config.tcg_1_2;
		const uint8_t *start = (const uint8_t *)(uintptr_t)fake::tcg2_log_start(fw, format);
		// An empty log still owns one byte of its memory.
		size_t memory = std::max<size_t>(log.records.size() + log.room, 1);
		require(record->log_size <= memory, "the copy passes the log's memory", fw);
		require(memcmp(record->log_data, start, record->log_size) == 0, "the copy differs from the log", fw);
		uint32_t final_events_room =
			config.final_events && config.final_events->size() > 16 ? config.final_events->size() - 16 : 0;
		require(record->final_events_size <= (format == 2 ? final_events_room : 0),
			"the final-events size passes the table", fw);
		for (uint32_t i = 0; i < 3; i++)
			require(record->log_data[record->log_size + i] == 0, "the bytes behind the log are not 0", fw);
	}
	fw.keep_installed_tables();
	require(fw.leaks().empty(), "something of the call was left", fw);
	require(fw.errors().empty(), "the fake firmware caught misuse", fw);
	return 0;
}
