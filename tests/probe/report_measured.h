// What a kernel finds of the initial RAM disk and of measured boot: the
// RAM disk's record with a CRC-32 of the bytes it names, the copy of the
// TPM event log, and the firmware's final-events table, each event by its
// PCR, its type, its SHA-256 digest and (for tagged events) its data.
#pragma once

#include <stdint.h>

// Reports the record when `guid` (in registry form) is one of these.
void report_measured_record(const char *guid, uint32_t address);
