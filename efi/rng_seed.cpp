#include "efi/rng_seed.h"

#include "efi/c_routines.h"
#include "efi/memory_services.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/uefi_guids.h"
#include "efi/uefi_protocols.h"

namespace {

constexpr uint32_t rng_seed_bytes = 32;
// An earlier seed is merged up to this size; a larger one is replaced.
constexpr uint32_t largest_merged_seed = 512;
constexpr char16_t random_seed_variable[] = u"RandomSeed";

efi_rng_protocol *locate_rng(efi_status *status)
{
	efi_rng_protocol *rng = nullptr;
	*status = system_table->boot_services->locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, (void **)&rng);
	return *status == efi_success ? rng : nullptr;
}

void retain_earlier_seed_note(const random_seed_record *earlier)
{
	if (earlier)
		stub_log(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

// The RNG's bytes by its raw algorithm, or by its default one when it has
// no raw one.
efi_status read_rng(efi_rng_protocol *rng, uint8_t *into)
{
	efi_status status = rng->get_rng(rng, &EFI_RNG_ALGORITHM_RAW, rng_seed_bytes, into);
	if (status == efi_unsupported)
		status = rng->get_rng(rng, nullptr, rng_seed_bytes, into);
	return status;
}

// The variable's bytes, counted only once the variable is gone: a seed
// must not be handed out twice. Bytes that do not count are cleared.
efi_status take_variable(uint32_t set_aside, uint8_t *into, uint32_t *taken)
{
	efi_runtime_services *runtime = system_table->runtime_services;
	efi_uintn size = set_aside;
	efi_status status = runtime->get_variable(random_seed_variable, &random_seed_record_guid, nullptr, &size, into);
	if (status == efi_success)
		status = runtime->set_variable(random_seed_variable, &random_seed_record_guid, 0, 0, nullptr);
	if (status != efi_success) {
		memset(into, 0, set_aside);
		return status;
	}
	*taken = size < set_aside ? (uint32_t)size : set_aside;
	return efi_success;
}

} // namespace

efi_status rng_get_bytes(uint32_t count, uint8_t *buffer)
{
	efi_status status;
	efi_rng_protocol *rng = locate_rng(&status);
	if (!rng)
		return status == efi_success ? efi_not_found : status;
	return rng->get_rng(rng, nullptr, count, buffer);
}

efi_status install_random_seed_table()
{
	efi_boot_services *boot = system_table->boot_services;
	efi_status rng_status;
	efi_rng_protocol *rng = locate_rng(&rng_status);

	efi_uintn variable_size = 0;
	system_table->runtime_services->get_variable(random_seed_variable, &random_seed_record_guid, nullptr,
						     &variable_size, nullptr);
	if (!rng && variable_size == 0)
		return rng_status == efi_success ? efi_not_found : rng_status;

	uint64_t sum = (uint64_t)variable_size + (rng ? rng_seed_bytes : 0);
	random_seed_record *earlier = (random_seed_record *)find_config_table(random_seed_record_guid);
	uint32_t merged = earlier && earlier->size <= largest_merged_seed ? earlier->size : 0;
	sum += merged;

	// A size that does not fit in 32 bits cannot be allocated; asking for
	// less would make the copies below run past the record.
	uint64_t record_bytes = sizeof(random_seed_record) + sum;
	random_seed_record *record = nullptr;
	efi_status status = record_bytes > 0xffffffff
				    ? efi_out_of_resources
				    : boot->allocate_pool(efi_acpi_reclaim_memory, (efi_uintn)record_bytes, (void **)&record);
	if (status != efi_success) {
		stub_log(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
		retain_earlier_seed_note(earlier);
		return status;
	}

	uint32_t filled = 0;
	if (rng) {
		status = read_rng(rng, record->bits);
		if (status == efi_success)
			filled = rng_seed_bytes;
	}
	if (variable_size > 0) {
		uint32_t taken = 0;
		efi_status variable_status = take_variable((uint32_t)variable_size, record->bits + filled, &taken);
		if (variable_status != efi_success)
			status = variable_status;
		filled += taken;
	}
	if (filled > 0) {
		if (merged > 0) {
			memcpy(record->bits + filled, earlier->bits, merged);
			filled += merged;
		}
		record->size = filled;
		status = boot->install_configuration_table(&random_seed_record_guid, record);
		if (status == efi_success) {
			if (merged > 0) {
				memset(earlier->bits, 0, merged);
				boot->free_pool(earlier);
			}
			return efi_success;
		}
	} else if (status == efi_success) {
		// A variable that read back empty: no source gave a byte.
		status = efi_not_found;
	}

	memset(record, 0, (size_t)record_bytes);
	boot->free_pool(record);
	stub_log(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
	retain_earlier_seed_note(earlier);
	return status;
}
