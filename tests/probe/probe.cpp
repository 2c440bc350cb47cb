// The probe kernel: reports what the boot image handed over and what the
// processor looks like at that moment, then checks its own bytes. Every CP15
// read is chosen by mode and MIDR so that none is undefined on the core the
// probe runs on.
#include <stdint.h>

#include "cp15.h"
#include "crc32.h"
#include "firmware_report.h"
#include "little_endian.h"
#include "report.h"
#include "section_table.h"
#include "semihosting.h"

namespace {

struct entry_state {
	uint32_t r0, r1, r2, cpsr;
};

const uint32_t mode_user = 0x10, mode_hyp = 0x1a;

const char *mode_name(uint32_t mode)
{
	switch (mode) {
	case 0x10: return "usr";
	case 0x11: return "fiq";
	case 0x12: return "irq";
	case 0x13: return "svc";
	case 0x16: return "mon";
	case 0x17: return "abt";
	case 0x1a: return "hyp";
	case 0x1b: return "und";
	case 0x1f: return "sys";
	default: return "unknown";
	}
}

uint32_t bit(uint32_t value, int n)
{
	return (value >> n) & 1;
}

uint32_t big_endian_word(const volatile uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void report_entry(const entry_state &entry)
{
	report_hex("r0", entry.r0);
	report_hex("r1", entry.r1);
	report_hex("r2", entry.r2);
	report_hex("cpsr", entry.cpsr);
	report_text("mode", mode_name(entry.cpsr & 0x1f));
	report_dec("irq_masked", bit(entry.cpsr, 7));
	report_dec("fiq_masked", bit(entry.cpsr, 6));
	report_dec("abort_masked", bit(entry.cpsr, 8));
	report_dec("thumb", bit(entry.cpsr, 5));
}

bool protection_unit_core(uint32_t midr)
{
	return (midr & 0xff00fff0) == 0x41009460;
}

bool cpuid_scheme_core(uint32_t midr)
{
	return ((midr >> 16) & 0xf) == 0xf;
}

bool generic_timer_core(uint32_t mode)
{
	return mode != mode_user && cpuid_scheme_core(cp15::midr()) && ((cp15::id_pfr1() >> 16) & 0xf);
}

void report_hyp()
{
	uint32_t hsctlr = cp15::hsctlr();
	report_hex("hsctlr", hsctlr);
	report_dec("hyp_mmu", bit(hsctlr, 0));
	report_dec("hyp_dcache", bit(hsctlr, 2));
	report_hex("hvbar", cp15::hvbar());
	report_hex("hcr", cp15::hcr());
	report_hex("hstr", cp15::hstr());
	report_hex("hcptr", cp15::hcptr());
}

void report_protection_unit()
{
	report_hex("mpu_region0", cp15::mpu_region0());
	report_hex("mpu_region1", cp15::mpu_region1());
	report_hex("mpu_region2", cp15::mpu_region2());
	report_hex("mpu_region3", cp15::mpu_region3());
	report_hex("mpu_region4", cp15::mpu_region4());
	report_hex("mpu_region5", cp15::mpu_region5());
	report_hex("mpu_region6", cp15::mpu_region6());
	report_hex("mpu_region7", cp15::mpu_region7());
	report_hex("mpu_cacheable_d", cp15::mpu_cacheable_d());
	report_hex("mpu_cacheable_i", cp15::mpu_cacheable_i());
	report_hex("mpu_bufferable", cp15::mpu_bufferable());
	report_hex("mpu_access_d", cp15::mpu_access_d());
	report_hex("mpu_access_i", cp15::mpu_access_i());
}

// The table an enable routine builds 16 KiB below the kernel address.
void report_section_table(uint32_t load)
{
	if (load < 0x4000)
		return;
	uint32_t address = (load - 0x4000) & ~0x3fffu;
	section_table_summary s = summarise_section_table((const volatile uint32_t *)address);
	report_hex("table", address);
	report_dec("table_uncached", s.uncached);
	report_dec("table_cacheable", s.cacheable);
	report_dec("table_foreign", s.foreign);
	if (s.cacheable == 0)
		report_text("table_cacheable_flags", "none");
	else if (s.mixed_flags)
		report_text("table_cacheable_flags", "mixed");
	else
		report_hex("table_cacheable_flags", s.cacheable_flags);
	if (s.window_length == 0) {
		report_text("table_window_first", "none");
		report_text("table_window_last", "none");
	} else {
		report_hex("table_window_first", s.window_first);
		report_hex("table_window_last", s.window_first + s.window_length - 1);
	}
	report_dec("table_outside_count", s.outside_count);
	report_hex_list("table_outside", s.outside, s.outside_count < 4 ? s.outside_count : 4);
}

void report_memory_system(uint32_t load)
{
	uint32_t midr = cp15::midr();
	uint32_t sctlr = cp15::sctlr();
	report_hex("midr", midr);
	report_hex("sctlr", sctlr);
	report_dec("mmu", bit(sctlr, 0));
	report_dec("dcache", bit(sctlr, 2));
	report_dec("icache", bit(sctlr, 12));
	if (protection_unit_core(midr)) {
		report_protection_unit();
		return;
	}
	report_hex("ttbr0", cp15::ttbr0());
	report_hex("dacr", cp15::dacr());
	if (cpuid_scheme_core(midr))
		report_hex("ttbcr", cp15::ttbcr());
	report_section_table(load);
}

void report_device_tree(const crc32_table &table, uint32_t address, uint32_t load)
{
	const volatile uint8_t *tree = (const volatile uint8_t *)address;
	if (address == 0 || (address & 3) || big_endian_word(tree) != 0xd00dfeed) {
		report_text("dtb", "no");
		return;
	}
	uint32_t size = big_endian_word(tree + 4);
	report_text("dtb", "yes");
	report_hex("dtb_totalsize", size);
	if (size > 0x4000000)
		return;
	report_hex("dtb_crc", crc32(table, (const uint8_t *)address, size));
	report_firmware_path((const void *)address, load);
}

// The build stores the file length at probe_file_size and the CRC-32 of
// every byte before it in the file's last word.
bool own_bytes_intact(const crc32_table &table, uint32_t load, uint32_t size)
{
	const uint8_t *bytes = (const uint8_t *)load;
	const uint8_t *stored = bytes + size - 4;
	return crc32(table, bytes, size - 4) == le32(stored);
}

} // namespace

extern "C" uint32_t probe_file_size;

// The device-tree library's bound checks cannot fail on a tree it reads
// within its own size, nor can a division see a zero divisor; should one,
// the report ends there.
extern "C" [[noreturn]] void report_bounds_overflow(const char *routine)
{
	report_text("bounds_overflow", routine);
	semihosting::exit(false);
}

extern "C" [[noreturn]] void report_division_by_zero()
{
	report_text("division_by_zero", "yes");
	semihosting::exit(false);
}

extern "C" [[noreturn]] void probe_main(uint32_t load, const entry_state *entry)
{
	// Read first, a fixed number of instructions after entry: with QEMU's
	// -icount the count measures how long the boot took to get here.
	uint32_t mode = entry->cpsr & 0x1f;
	bool timer = generic_timer_core(mode);
	uint64_t ticks = timer ? cp15::cntpct() : 0;
	crc32_table table;
	crc32_fill(table);
	report_entry(*entry);
	report_hex("load", load);
	report_hex("size", probe_file_size);
	bool intact = own_bytes_intact(table, load, probe_file_size);
	report_text("hash", intact ? "ok" : "bad");
	if (timer)
		report_hex64("cntpct", ticks);
	if (mode != mode_user)
		report_memory_system(load);
	if (mode == mode_hyp)
		report_hyp();
	report_device_tree(table, entry->r2, load);
	report_text("probe", "done");
	semihosting::exit(intact);
}
