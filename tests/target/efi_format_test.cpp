// The ARM build of the formatter against the host tests' case table, run
// under qemu-arm: 64-bit arguments through the ARM calling convention and
// decimal digits without a 64-bit division helper (none is linked).
#include "format_cases.h"
#include "semihosting.h"

extern "C" [[noreturn]] void report_division_by_zero()
{
	semihosting::write("FAIL division by zero\n");
	semihosting::exit(false);
}

extern "C" [[noreturn]] void test_main()
{
	unsigned failures = 0;
	for (const format_case &c : format_cases) {
		unsigned char area[format_buffer_size];
		int result;
		if (format_case_holds(c, area, result))
			continue;
		failures++;
		semihosting::write("FAIL ");
		semihosting::write(c.call);
		semihosting::write("\n");
	}
	semihosting::write(failures ? "formatter tests failed\n" : "formatter tests passed\n");
	semihosting::exit(failures == 0);
}
