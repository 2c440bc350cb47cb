/*
 * Formats values in fixed stack buffers and hands them to semihosting::write. Numbers and lists
 * are built in one line buffer, which emit joins to the key in a second; report_text bypasses
 * both. Text beyond a buffer's capacity is dropped instead of overflowing it.
 */
#include "report.h"

#include "semihosting.h"

namespace {

struct line {
	char text[96];
	unsigned length;
};

void put(line &l, char c)
{
	// Keeps the last byte free for the NUL that emit stores at length, so a line holds at most 95
	// characters.
	if (l.length + 1 < sizeof l.text)
		l.text[l.length++] = c;
}

void put_text(line &l, const char *text)
{
	while (*text)
		put(l, *text++);
}

void emit(const char *key, line &value)
{
	line l{};
	put_text(l, key);
	put(l, '=');
	value.text[value.length] = 0;
	put_text(l, value.text);
	put(l, '\n');
	l.text[l.length] = 0;
	semihosting::write(l.text);
}

void put_digits(line &l, uint32_t value)
{
	for (int shift = 28; shift >= 0; shift -= 4)
		put(l, "0123456789abcdef"[(value >> shift) & 0xf]);
}

void put_hex(line &l, uint32_t value)
{
	put_text(l, "0x");
	put_digits(l, value);
}

} // namespace

void report_hex(const char *key, uint32_t value)
{
	line v{};
	put_hex(v, value);
	emit(key, v);
}

void report_hex64(const char *key, uint64_t value)
{
	line v{};
	put_hex(v, (uint32_t)(value >> 32));
	// Only the upper half brings the 0x prefix, so the 16 digits read as one number.
	put_digits(v, (uint32_t)value);
	emit(key, v);
}

void report_hex_list(const char *key, const uint32_t *values, uint32_t count)
{
	line v{};
	if (count == 0)
		put_text(v, "none");
	for (uint32_t i = 0; i < count; i++) {
		if (i)
			put(v, ',');
		put_hex(v, values[i]);
	}
	emit(key, v);
}

// Without a division routine: digits by repeated subtraction of powers of ten.
void report_dec(const char *key, uint32_t value)
{
	static const uint32_t powers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
					  10000,      1000,      100,      10,      1};
	line v{};
	bool started = false;
	for (uint32_t power : powers) {
		char digit = '0';
		while (value >= power) {
			value -= power;
			digit++;
		}
		// Skips leading zeros but prints the units digit regardless, so 0 gives "0"; in 105 the
		// middle zero prints because started is set.
		if (digit != '0' || started || power == 1) {
			put(v, digit);
			started = true;
		}
	}
	emit(key, v);
}

// Written piece by piece: a text value (a command line) may be longer than
// a line buffer.
void report_text(const char *key, const char *value)
{
	semihosting::write(key);
	semihosting::write("=");
	semihosting::write(value);
	semihosting::write("\n");
}

key_text indexed_key(const char *prefix, uint32_t n, const char *suffix)
{
	key_text k{};
	unsigned at = 0;
	auto put = [&](char c) {
		if (at + 1 < sizeof k.text)
			k.text[at++] = c;
	};
	while (*prefix)
		put(*prefix++);
	put('_');
	char digits[10];
	int count = 0;
	do {
		// Subtraction yields the lowest digit first: 47 stores '7', then '4', and the loop below
		// reads them backwards. Ten digits hold any uint32_t.
		uint32_t q = 0, r = n;
		while (r >= 10) {
			r -= 10;
			q++;
		}
		digits[count++] = (char)('0' + r);
		n = q;
	} while (n);
	while (count)
		put(digits[--count]);
	if (*suffix)
		put('_');
	while (*suffix)
		put(*suffix++);
	return k;
}
