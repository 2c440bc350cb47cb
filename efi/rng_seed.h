// A random seed for the kernel, published as a configuration table.
#pragma once

#include "efi/uefi_types.h"

efi_status install_random_seed_table();
