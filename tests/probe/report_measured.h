// What a kernel finds of the initial RAM disk and of measured boot: the
// RAM disk's record with a CRC-32 of the bytes it names, the copy of the
// TPM event log, and the firmware's final-events table, each event by its
// PCR, its type, its SHA-256 digest and (for tagged events) its data.
#pragma once

#include <stdint.h>

// The RAM disk's record, the copy of the event log, the final-events table.
void report_initrd(const void *record);
void report_event_log(const void *record);
void report_final_events(const void *table);
