#include "efi/rng_seed.h"

// Until a seed is gathered, there is no seed source.
efi_status install_random_seed_table()
{
	return efi_unsupported;
}
