// The ARM build of lib/ against a table of cases, run under qemu-arm. Prints
// one line per failure and a closing count; exits through semihosting.
#include "divide.h"
#include "semihosting.h"
#include "string_routines.h"

#include "division_cases.inc"

namespace {

// Decides both the closing message and the exit status.
unsigned failures;
unsigned checks;

void put_hex(char *out, uint32_t v)
{
	for (int i = 0; i < 8; i++)
		out[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xf];
	out[8] = 0;
}

// The two numbers a and b identify the failing case and are printed in hex after its name.
void check(bool ok, const char *what, uint32_t a = 0, uint32_t b = 0)
{
	checks++;
	if (ok)
		return;
	failures++;
	char buf[9];
	semihosting::write("FAIL ");
	semihosting::write(what);
	semihosting::write(" ");
	put_hex(buf, a);
	semihosting::write(buf);
	semihosting::write(" ");
	put_hex(buf, b);
	semihosting::write(buf);
	semihosting::write("\n");
}

// Reference implementations, byte by byte, kept from becoming calls.
__attribute__((optimize("no-tree-loop-distribute-patterns")))
void ref_move(unsigned char *d, const unsigned char *s, unsigned n)
{
	// Copying upwards when the destination is lower, and downwards otherwise, reads each
	// overlapping byte before it is overwritten.
	if (d < s)
		for (unsigned i = 0; i < n; i++)
			d[i] = s[i];
	else
		for (unsigned i = n; i > 0; i--)
			d[i - 1] = s[i - 1];
}

// The largest use is the memmove case at length 30000, which fills 2 * 30000 + 64 = 60064 of the
// 65536 bytes.
unsigned char arena[2][1 << 16];

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void fill_pattern(unsigned char *p, unsigned n, unsigned seed)
{
	// As 7 is odd, values repeat only every 256 bytes, so data copied from a slightly wrong offset
	// shows.
	for (unsigned i = 0; i < n; i++)
		p[i] = (unsigned char)(i * 7 + seed);
}

bool same(const unsigned char *a, const unsigned char *b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

void test_copies()
{
	static const unsigned large[] = {255, 1024, 4099, 30000};
	for (unsigned sa = 0; sa < 8; sa++)
		for (unsigned da = 0; da < 8; da++)
			for (unsigned n = 0; n <= 64 + 4; n++) {
				// Lengths 0 to 64 are all tried; n from 65 to 68 then picks one of the large
				// lengths.
				unsigned len = n <= 64 ? n : large[n - 65];
				// memcpy between separate buffers, guard bytes around.
				fill_pattern(arena[0], len + 32, 3);
				// Seed 91 against 3 makes each destination byte differ from the source byte meant
				// for it at every offset pair tried, so a byte left uncopied is noticed.
				fill_pattern(arena[1], len + 32, 91);
				unsigned char expect[64 + 16];
				memcpy(arena[1] + da, arena[0] + sa, len);
				// The first number packs both offsets: 00030005 means source offset 3 and
				// destination offset 5; the second is the length.
				check(same(arena[1] + da, arena[0] + sa, len), "memcpy", sa << 16 | da, len);
				check(arena[1][da + len] == (unsigned char)((da + len) * 7 + 91), "memcpy guard", sa << 16 | da, len);
				// At offset 0 there is no byte before the destination to check.
				if (da > 0)
					check(arena[1][da - 1] == (unsigned char)((da - 1) * 7 + 91), "memcpy guard", sa << 16 | da, len);
				(void)expect;

				// memmove within one buffer, both directions of overlap.
				for (int dir = 0; dir < 2; dir++) {
					// The regions lie len / 2 + da apart. With length 64 and both offsets 0,
					// moving down copies from 48 to 16, so 32 bytes overlap; dir 1 swaps the two.
					unsigned src = dir ? 16 + sa : 16 + sa + (len / 2) + da;
					unsigned dst = dir ? 16 + sa + (len / 2) + da : 16 + sa;
					fill_pattern(arena[0], len * 2 + 64, 5);
					fill_pattern(arena[1], len * 2 + 64, 5);
					memmove(arena[0] + dst, arena[0] + src, len);
					ref_move(arena[1] + dst, arena[1] + src, len);
					// Compares the whole patterned range, not just the destination, so a stray
					// write on either side fails too.
					check(same(arena[0], arena[1], len * 2 + 64), dir ? "memmove up" : "memmove down", sa << 16 | da, len);
				}

				// memset with guards.
				fill_pattern(arena[0], len + 32, 1);
				// The value exceeds a byte on purpose: memset must use only its low 8 bits, so
				// 0x1a5 has to store 0xa5.
				memset(arena[0] + da, 0x1a5 + (int)sa, len);
				bool ok = true;
				for (unsigned i = 0; i < len; i++)
					ok = ok && arena[0][da + i] == (unsigned char)(0xa5 + sa);
				ok = ok && arena[0][da + len] == (unsigned char)((da + len) * 7 + 1);
				check(ok, "memset", da, len);
			}
}

void test_compares()
{
	// Bytes must compare as unsigned: 0x80 is 128 and above 0x7f, but as a signed char it would be
	// -128 and below.
	check(memcmp("\x80", "\x7f", 1) > 0, "memcmp unsigned");
	check(memcmp("\x01\xff", "\x01\x00", 2) > 0, "memcmp unsigned 2");
	check(memcmp("abc", "abd", 2) == 0, "memcmp prefix");
	check(memcmp("abc", "abd", 0) == 0, "memcmp empty");
	check(strncmp("\xff", "a", 1) > 0, "strncmp unsigned");
	check(strncmp("abc", "abd", 3) < 0, "strncmp less");
	check(strncmp("abc", "abd", 2) == 0, "strncmp bounded");
	check(strncmp("ab", "abc", 5) < 0, "strncmp shorter");
	// The bound is far beyond both strings, so the comparison has to end at their common NUL.
	check(strncmp("abc", "abc", 100) == 0, "strncmp stops at NUL");
	check(strcmp("\x90", "\x10") > 0, "strcmp unsigned");
	check(strcmp("", "") == 0, "strcmp empty");
	check(strcmp("a", "") > 0, "strcmp longer");
	const char *s = "hello, world";
	check(strlen(s) == 12, "strlen");
	check(strlen("") == 0, "strlen empty");
	check(strnlen(s, 5) == 5, "strnlen bound");
	check(strnlen(s, 50) == 12, "strnlen full");
	check(strchr(s, 'o') == s + 4, "strchr");
	// The terminator counts as part of the string, so searching for 0 finds its address.
	check(strchr(s, 0) == s + 12, "strchr NUL");
	check(strchr(s, 'z') == nullptr, "strchr none");
	check(strrchr(s, 'o') == s + 8, "strrchr");
	check(strrchr(s, 'z') == nullptr, "strrchr none");
	check(strstr(s, "world") == s + 7, "strstr");
	check(strstr(s, "") == s, "strstr empty");
	check(strstr(s, "worlds") == nullptr, "strstr none");
	check(strstr("", "a") == nullptr, "strstr in empty");
	check(memchr(s, 'w', 12) == s + 7, "memchr");
	// The 'w' has index 7, the first byte outside a range of 7.
	check(memchr(s, 'w', 7) == nullptr, "memchr bounded");
	check(memchr("\xff", 0xff, 1) != nullptr, "memchr high byte");
}

void test_division()
{
	for (const auto &c : unsigned_cases) {
		check(__aeabi_uidiv(c.n, c.d) == c.q, "uidiv", c.n, c.d);
		// The quotient comes back in the low word and the remainder in the high one: 17 by 5 would
		// give 0x0000000200000003.
		uint64_t qr = __aeabi_uidivmod(c.n, c.d);
		check((uint32_t)qr == c.q && (uint32_t)(qr >> 32) == c.r, "uidivmod", c.n, c.d);
	}
	for (const auto &c : signed_cases) {
		check((uint32_t)__aeabi_idiv((int32_t)c.n, (int32_t)c.d) == c.q, "idiv", c.n, c.d);
		uint64_t qr = __aeabi_idivmod((int32_t)c.n, (int32_t)c.d);
		check((uint32_t)qr == c.q && (uint32_t)(qr >> 32) == c.r, "idivmod", c.n, c.d);
	}
}

// False while the case tables run, so that a zero divisor there counts as a failure; test_main
// sets it just before the one deliberate division.
bool expecting_zero_divisor;

} // namespace

extern "C" [[noreturn]] void report_division_by_zero()
{
	if (!expecting_zero_divisor)
		semihosting::write("FAIL unexpected zero divisor\n");
	else
		semihosting::write("zero divisor reached the hook\n");
	// The flag is also the exit status: reaching the hook is a success only when it was expected.
	semihosting::exit(expecting_zero_divisor);
}

extern "C" [[noreturn]] void test_main()
{
	test_copies();
	test_compares();
	test_division();
	semihosting::write(failures ? "lib tests failed\n" : "lib tests passed\n");
	// Failed cases end the run here, because the hook below would otherwise exit with success.
	if (failures)
		semihosting::exit(false);
	expecting_zero_divisor = true;
	// Volatile keeps the compiler from knowing the divisor, so the call is made with a zero read
	// at run time.
	volatile uint32_t zero = 0;
	__aeabi_uidiv(1, zero);
	// Reached only if the division returns instead of ending in the hook.
	semihosting::write("FAIL division by zero returned\n");
	semihosting::exit(false);
}
