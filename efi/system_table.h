// The firmware's system table, stored by the stub's entry before anything
// else runs; every firmware call of the stub goes through it.
#pragma once

#include "efi/uefi_types.h"

extern efi_system_table *system_table;

inline efi_boot_services *boot_services()
{
	return system_table->boot_services;
}
