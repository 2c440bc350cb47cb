// The verdict of a fuzz target that runs against the fake firmware: a
// broken promise aborts the run after listing what the code under test left
// behind and what misuse the fake caught.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "fake_firmware.h"

inline void require(bool condition, const char *what, fake::firmware &fw)
{
	if (condition)
		return;
	fprintf(stderr, "%s\n", what);
	for (const std::string &leak : fw.leaks())
		fprintf(stderr, "  leak: %s\n", leak.c_str());
	for (const std::string &error : fw.errors())
		fprintf(stderr, "  fake: %s\n", error.c_str());
	abort();
}
