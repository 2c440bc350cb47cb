#include "efi/tpm.h"

// Until the TCG2 protocol is used, every platform counts as one without a TPM.
efi_status tpm_measure_with_tag(const void *, uint32_t, uint32_t)
{
	return efi_unsupported;
}

void save_tpm_event_log()
{
}
