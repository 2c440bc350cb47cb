// The stub's bounded formatter. Every byte of the text is counted, stored
// only while it fits, and the text is terminated inside the buffer. Decimal
// digits come from 32-bit arithmetic only: the image links no helper for
// 64-bit division.
#include "efi/format.h"

#include "efi/c_routines.h"

namespace {

constexpr char digit_table[] = "0123456789ABCDEF";
constexpr char lower_case_bit = 0x20;
constexpr char null_text[] = "(null)";
constexpr uint32_t no_limit = 0xffffffff;
// The output count stops at the largest result there is, so that a text of
// 2^31 bytes or more still reads as cut at every buffer size the caller can
// compare with it.
constexpr uint32_t count_limit = 0x7fffffff;

struct output {
	char *buffer;
	size_t size;
	uint32_t count;
};

struct conversion {
	bool left;
	bool plus;
	bool space;
	bool alternate;
	bool zero;
	int64_t width;
	int32_t precision; // negative when none was given
	char qualifier;	   // 0, 'h', 'l', or 'H' for "hh" and 'L' for "ll"
};

void count_bytes(output &out, uint64_t length)
{
	out.count = length < count_limit - out.count ? out.count + (uint32_t)length : count_limit;
}

// Whether the count, as a position, lies inside the buffer. A count that
// has stopped at its limit stores nothing more.
bool storing(const output &out)
{
	return out.count < out.size && out.count < count_limit;
}

void store(output &out, char byte)
{
	if (storing(out))
		out.buffer[out.count] = byte;
	count_bytes(out, 1);
}

// Padding: once past the buffer's end the rest is only counted, so widths
// of any size cost no more than the buffer.
void store_repeated(output &out, char byte, int64_t count)
{
	for (; count > 0 && storing(out); count--)
		store(out, byte);
	if (count > 0)
		count_bytes(out, (uint64_t)count);
}

void store_spaces(output &out, int64_t count)
{
	store_repeated(out, ' ', count);
}

// A multi-byte sequence is stored whole before the buffer's last byte, or
// replaced by a NUL, so that cut text never ends inside a character. The
// test subtracts, so that it holds for every count.
void store_sequence(output &out, const char *bytes, uint32_t length)
{
	if (length == 1) {
		store(out, bytes[0]);
		return;
	}
	if (storing(out) && length < out.size - out.count) {
		for (uint32_t i = 0; i < length; i++)
			out.buffer[out.count + i] = bytes[i];
	} else if (storing(out)) {
		out.buffer[out.count] = 0;
	}
	count_bytes(out, length);
}

bool is_high_surrogate(uint32_t unit)
{
	return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(uint32_t unit)
{
	return unit >= 0xdc00 && unit <= 0xdfff;
}

uint32_t limit_of(const conversion &conv)
{
	return conv.precision < 0 ? no_limit : (uint32_t)conv.precision;
}

// The UTF-8 length of the longest start of text that fits in limit bytes.
uint32_t measure_utf16(const char16_t *text, uint32_t limit)
{
	uint32_t taken = 0;
	while (taken < limit && *text) {
		uint32_t unit = *text++;
		uint32_t need;
		if (is_high_surrogate(unit)) {
			if (limit - taken <= 3)
				break;
			need = 3;
			if (is_low_surrogate(*text)) {
				need = 4;
				text++;
			}
		} else {
			need = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
		}
		if (need > limit - taken)
			break;
		taken += need;
	}
	return taken;
}

uint32_t encode_utf8(uint32_t point, char *bytes)
{
	if (point < 0x80) {
		bytes[0] = (char)point;
		return 1;
	}
	if (point < 0x800) {
		bytes[0] = (char)(0xc0 | point >> 6);
		bytes[1] = (char)(0x80 | (point & 0x3f));
		return 2;
	}
	if (point < 0x10000) {
		bytes[0] = (char)(0xe0 | point >> 12);
		bytes[1] = (char)(0x80 | ((point >> 6) & 0x3f));
		bytes[2] = (char)(0x80 | (point & 0x3f));
		return 3;
	}
	bytes[0] = (char)(0xf0 | point >> 18);
	bytes[1] = (char)(0x80 | ((point >> 12) & 0x3f));
	bytes[2] = (char)(0x80 | ((point >> 6) & 0x3f));
	bytes[3] = (char)(0x80 | (point & 0x3f));
	return 4;
}

// Writes the first length bytes of the UTF-8 form of text, as measured.
void store_utf16(output &out, const char16_t *text, uint32_t length)
{
	for (uint32_t written = 0; written < length;) {
		uint32_t point = *text++;
		if (is_high_surrogate(point) && is_low_surrogate(*text))
			point = 0x10000 + ((point - 0xd800) << 10) + (*text++ - 0xdc00u);
		else if (point >= 0xd800 && point <= 0xdfff)
			point = 0xfffd;
		char bytes[4];
		uint32_t n = encode_utf8(point, bytes);
		store_sequence(out, bytes, n);
		written += n;
	}
}

void write_utf16_field(output &out, const conversion &conv, const char16_t *text, uint32_t limit)
{
	uint32_t length = measure_utf16(text, limit);
	if (!conv.left)
		store_spaces(out, conv.width - length);
	store_utf16(out, text, length);
	if (conv.left)
		store_spaces(out, conv.width - length);
}

void write_bytes_field(output &out, const conversion &conv, const char *text, uint32_t length)
{
	if (!conv.left)
		store_spaces(out, conv.width - length);
	for (uint32_t i = 0; i < length; i++)
		store(out, text[i]);
	if (conv.left)
		store_spaces(out, conv.width - length);
}

// A null string is written whole or not at all, never in part.
void write_string(output &out, const conversion &conv, const char *text)
{
	if (!text)
		text = conv.precision >= 0 && conv.precision < 6 ? "" : null_text;
	write_bytes_field(out, conv, text, (uint32_t)strnlen(text, limit_of(conv)));
}

char *hexadecimal_digits(uint64_t value, char *end, char case_bit)
{
	for (; value; value >>= 4)
		*--end = (char)(digit_table[value & 0xf] | case_bit);
	return end;
}

char *octal_digits(uint64_t value, char *end)
{
	for (; value; value >>= 3)
		*--end = (char)('0' + (value & 7));
	return end;
}

// Five groups of four digits from the 16-bit parts of value: the
// coefficients are the base-10000 digits of 2^16, 2^32 and 2^48, and every
// sum fits in 32 bits.
char *decimal_digits(uint64_t value, char *end)
{
	if (!value)
		return end;
	uint32_t a0 = value & 0xffff;
	uint32_t a1 = (value >> 16) & 0xffff;
	uint32_t a2 = (value >> 32) & 0xffff;
	uint32_t a3 = (uint32_t)(value >> 48);
	uint32_t carry = store_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
	carry = store_low_four_digits(end - 4, 6 * a1 + 9496 * a2 + 7671 * a3 + carry);
	carry = store_low_four_digits(end - 8, 42 * a2 + 4749 * a3 + carry);
	carry = store_low_four_digits(end - 12, 281 * a3 + carry);
	store_four_digits(end - 16, carry);
	char *start = end - 20;
	while (*start == '0')
		start++;
	return start;
}

void write_integer(output &out, const conversion &conv, char kind, uint64_t magnitude, char sign)
{
	char scratch[22];
	char *end = scratch + sizeof scratch;
	char *start;
	if (kind == 'o')
		start = octal_digits(magnitude, end);
	else if (kind == 'x' || kind == 'p')
		start = hexadecimal_digits(magnitude, end, lower_case_bit);
	else if (kind == 'X')
		start = hexadecimal_digits(magnitude, end, 0);
	else
		start = decimal_digits(magnitude, end);
	int64_t digits = end - start;
	int64_t places = conv.precision >= 0 ? conv.precision : kind == 'p' ? 8 : 1;
	if (places < digits)
		places = digits;
	int64_t prefix = 0;
	if (conv.alternate && kind == 'o' && places == digits)
		places++;
	else if (conv.alternate && places > 0 && (kind == 'x' || kind == 'X' || kind == 'p'))
		prefix = 2;
	int64_t room = conv.width - (sign ? 1 : 0) - prefix;
	if (conv.zero && places < room)
		places = room;
	if (!conv.left)
		store_spaces(out, room - places);
	if (sign)
		store(out, sign);
	if (prefix) {
		store(out, '0');
		store(out, kind == 'X' ? 'X' : 'x');
	}
	store_repeated(out, '0', places - digits);
	for (; start < end; start++)
		store(out, *start);
	if (conv.left)
		store_spaces(out, room - places);
}

int64_t signed_argument(char qualifier, va_list *args)
{
	switch (qualifier) {
	case 'H':
		return (int8_t)va_arg(*args, int);
	case 'h':
		return (int16_t)va_arg(*args, int);
	case 'L':
		return va_arg(*args, long long);
	default:
		return va_arg(*args, int);
	}
}

uint64_t unsigned_argument(char qualifier, va_list *args)
{
	switch (qualifier) {
	case 'H':
		return (uint8_t)va_arg(*args, unsigned int);
	case 'h':
		return (uint16_t)va_arg(*args, unsigned int);
	case 'L':
		return va_arg(*args, unsigned long long);
	default:
		return va_arg(*args, unsigned int);
	}
}

const char *read_flags(const char *cursor, conversion &conv)
{
	for (;; cursor++) {
		switch (*cursor) {
		case '-':
			conv.left = true;
			break;
		case '+':
			conv.plus = true;
			break;
		case ' ':
			conv.space = true;
			break;
		case '#':
			conv.alternate = true;
			break;
		case '0':
			conv.zero = true;
			break;
		default:
			return cursor;
		}
	}
}

const char *read_qualifier(const char *cursor, conversion &conv)
{
	if (*cursor != 'h' && *cursor != 'l')
		return cursor;
	conv.qualifier = *cursor++;
	if (*cursor == conv.qualifier) {
		conv.qualifier = conv.qualifier == 'h' ? 'H' : 'L';
		cursor++;
	}
	return cursor;
}

// Reads one conversion specification after its '%' and writes its field;
// false for an unsupported conversion, which ends the text.
bool write_conversion(output &out, const char **format, va_list *args)
{
	// Field by field: a zero-initialised record would become a memset call.
	conversion conv;
	conv.left = conv.plus = conv.space = conv.alternate = conv.zero = false;
	conv.qualifier = 0;
	conv.precision = -1;
	const char *cursor = read_flags(*format, conv);
	int32_t width = read_field_number(&cursor, args);
	conv.width = width;
	if (width < 0) {
		conv.left = true;
		conv.width = -conv.width;
	}
	if (conv.left)
		conv.zero = false;
	if (*cursor == '.') {
		cursor++;
		int32_t precision = read_field_number(&cursor, args);
		if (precision >= 0) {
			conv.precision = precision;
			conv.zero = false;
		}
	}
	cursor = read_qualifier(cursor, conv);
	char kind = *cursor++;
	*format = cursor;
	switch (kind) {
	case 'c': {
		int value = va_arg(*args, int);
		if (conv.qualifier == 'l') {
			const char16_t unit[2] = {(char16_t)value, 0};
			write_utf16_field(out, conv, unit, no_limit);
		} else {
			const char byte = (char)value;
			write_bytes_field(out, conv, &byte, 1);
		}
		return true;
	}
	case 's':
		if (conv.qualifier == 'l') {
			const char16_t *text = va_arg(*args, const char16_t *);
			if (text)
				write_utf16_field(out, conv, text, limit_of(conv));
			else
				write_string(out, conv, nullptr);
		} else {
			write_string(out, conv, va_arg(*args, const char *));
		}
		return true;
	case 'd':
	case 'i': {
		int64_t value = signed_argument(conv.qualifier, args);
		char sign = value < 0 ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
		// Negated unsigned, so that the most negative value has its magnitude too.
		uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
		write_integer(out, conv, kind, magnitude, sign);
		return true;
	}
	case 'o':
	case 'u':
	case 'x':
	case 'X':
		write_integer(out, conv, kind, unsigned_argument(conv.qualifier, args), 0);
		return true;
	case 'p':
		write_integer(out, conv, kind, (uint32_t)(uintptr_t)va_arg(*args, const void *), 0);
		return true;
	default:
		return false;
	}
}

} // namespace

void store_four_digits(char *end, uint32_t value)
{
	// value * 3277 >> 15 is value / 10 for every value below 10000.
	for (int i = 1; i <= 4; i++) {
		uint32_t tenth = (value * 3277) >> 15;
		end[-i] = (char)('0' + (value - tenth * 10));
		value = tenth;
	}
}

uint32_t store_low_four_digits(char *end, uint32_t value)
{
	// value / 10000 as a multiplication by 2^45 / 10000, rounded up, which
	// is exact for every 32-bit value; the compiler would call a division
	// helper for the plain division when optimising for size.
	uint32_t quotient = (uint32_t)(((uint64_t)value * 0xd1b71759u) >> 45);
	store_four_digits(end, value - quotient * 10000);
	return quotient;
}

int read_field_number(const char **cursor, va_list *args)
{
	const char *p = *cursor;
	if (*p == '*') {
		*cursor = p + 1;
		return va_arg(*args, int);
	}
	uint32_t value = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		value = value * 10 + (uint32_t)(*p - '0');
	*cursor = p;
	return (int)value;
}

extern "C" int vsnprintf(char *buffer, size_t size, const char *format, va_list arguments)
{
	output out{buffer, size, 0};
	va_list args;
	va_copy(args, arguments);
	const char *cursor = format;
	while (*cursor) {
		if (*cursor != '%') {
			store(out, *cursor++);
		} else if (cursor[1] == '%') {
			store(out, '%');
			cursor += 2;
		} else {
			cursor++;
			if (!write_conversion(out, &cursor, &args))
				break;
		}
	}
	va_end(args);
	if (size)
		buffer[out.count < size ? out.count : size - 1] = 0;
	return (int)out.count;
}

extern "C" int snprintf(char *buffer, size_t size, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	int count = vsnprintf(buffer, size, format, args);
	va_end(args);
	return count;
}
