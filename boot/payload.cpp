// The payload as the link placed it, reached through the GOT. One address
// per function: an aggregate of link addresses would become initialised
// data that the GOT fix-up does not touch.
#include "payload.h"

extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];

const uint8_t *payload_begin()
{
	return payload_start;
}

const uint8_t *payload_finish()
{
	return payload_end;
}
