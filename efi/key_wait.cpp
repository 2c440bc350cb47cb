#include "efi/key_wait.h"

#include "efi/system_table.h"

namespace {

// The level an event without a notification function is created at.
constexpr efi_uintn tpl_application = 4;
// SetTimer counts in units of 100 ns.
constexpr uint64_t timer_units_per_microsecond = 10;
// WaitForEvent's index of the key event, which is listed before the timer.
constexpr efi_uintn key_event_index = 0;

} // namespace

efi_status wait_for_key_or_timeout(uint32_t microseconds, efi_input_key *key)
{
	efi_simple_text_input_protocol *input = system_table->con_in;
	if (!input)
		return efi_unsupported;
	efi_boot_services *boot = system_table->boot_services;
	efi_event timer;
	efi_status status = boot->create_event(efi_evt_timer, tpl_application, nullptr, nullptr, &timer);
	if (status != efi_success)
		return status;
	status = boot->set_timer(timer, efi_timer_relative, microseconds * timer_units_per_microsecond);
	if (status == efi_success) {
		efi_event events[] = {input->wait_for_key, timer};
		efi_uintn index;
		status = boot->wait_for_event(sizeof events / sizeof events[0], events, &index);
		if (status == efi_success)
			status = index == key_event_index ? input->read_key_stroke(input, key) : efi_timeout;
	}
	boot->close_event(timer);
	return status;
}
