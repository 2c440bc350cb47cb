/*
 * Defines the one pointer through which the stub reaches firmware services.
 */
#include "efi/system_table.h"

efi_system_table *system_table;
