// The console and time: ConOut records its text, ConIn (when present)
// hands out queued keys and signals its WaitForKey event while one waits;
// timer events fire when WaitForEvent has nothing else to return; Stall
// adds up the time asked for.
#include "fake_firmware_state.h"

namespace fake {

namespace {

// Functions here stand behind the console protocols and the event and Stall entries of the boot
// services table. Each service fetches the live fake, passes through enter, and returns at once
// with the given status if a failure was injected. Queued keys and the event map are shared state:
// ReadKeyStroke takes keys off, WaitForEvent only looks at them, and SetTimer arms the records
// that WaitForEvent reports. The firmware methods at the end let a test queue keys and read back
// what was collected.
constexpr uint32_t evt_notify_wait = 0x100;
constexpr uint32_t timer_cancel = 0;

efi_status EFIAPI output_string(efi_simple_text_output_protocol *self, const char16_t *text)
{
	firmware &fw = firmware::live();
	std::u16string t = from_units(text);
	auto c = fw.enter("ConOut.OutputString", {(uint64_t)(uintptr_t)self}, utf8(t));
	// Kept ahead of the injected check, so console_writes also holds the text of failed calls,
	// while console grows only on success.
	fw.s->console_writes.push_back(t);
	if (c.injected)
		return c.status;
	if (self != fw.s->con_out) {
		fw.error("OutputString on a protocol that is not ConOut");
		return c.done(efi_invalid_parameter);
	}
	fw.s->console += t;
	return c.done(efi_success);
}

efi_status EFIAPI read_key_stroke(efi_simple_text_input_protocol *self, efi_input_key *key)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("ConIn.ReadKeyStroke", {(uint64_t)(uintptr_t)self});
	if (c.injected)
		return c.status;
	if (!key)
		return c.done(efi_invalid_parameter);
	// An empty queue leaves the caller's key untouched. Keys leave in the order queued, and the
	// key event stops being ready once the last is taken.
	if (fw.s->keys.empty())
		return c.done(efi_not_ready);
	*key = fw.s->keys.front();
	fw.s->keys.pop_front();
	return c.done(efi_success);
}

// The handle is the address of eight placed bytes and serves as the map key. Events start unarmed;
// key marks ConIn's own event, whose readiness comes from the key queue.
efi_event new_event(firmware &fw, uint32_t type, bool key, uint64_t serial)
{
	efi_event event = fw.place_zeroed(8);
	fw.s->events[event] = {type, key, false, serial};
	return event;
}

efi_status EFIAPI create_event(uint32_t type, efi_uintn notify_tpl, efi_event_notify notify_function,
			       void *notify_context, efi_event *event)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("CreateEvent", {type, notify_tpl, (uint64_t)(uintptr_t)notify_function,
					   (uint64_t)(uintptr_t)notify_context});
	if (c.injected)
		return c.status;
	// Notify types are refused, so a notify function is logged but not stored.
	if (!event || (type != 0 && type != efi_evt_timer))
		return c.done(efi_invalid_parameter);
	*event = new_event(fw, type, false, ++fw.s->serial);
	return c.done(efi_success);
}

efi_status EFIAPI set_timer(efi_event event, uint32_t type, uint64_t trigger_time)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("SetTimer", {(uint64_t)(uintptr_t)event, type, trigger_time});
	if (c.injected)
		return c.status;
	auto it = fw.s->events.find(event);
	if (it == fw.s->events.end() || !(it->second.type & efi_evt_timer) || type > efi_timer_relative)
		return c.done(efi_invalid_parameter);
	// The trigger time is not kept: no time passes in the fake, so an armed timer counts as due at
	// once.
	it->second.armed = type != timer_cancel;
	return c.done(efi_success);
}

efi_status EFIAPI wait_for_event(efi_uintn number_of_events, efi_event *events, efi_uintn *index)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("WaitForEvent", {number_of_events, (uint64_t)(uintptr_t)events});
	if (c.injected)
		return c.status;
	state &s = *fw.s;
	if (!number_of_events || !events || !index)
		return c.done(efi_invalid_parameter);
	// Keys win over timers whatever their place: for a timer and then the key event, a queued key
	// gives index 1, and no key gives index 0 if the timer is armed.
	for (efi_uintn i = 0; i < number_of_events; i++) {
		auto it = s.events.find(events[i]);
		if (it == s.events.end()) {
			fw.error("WaitForEvent on an event that does not exist");
			return c.done(efi_invalid_parameter);
		}
		if (it->second.key && !s.keys.empty()) {
			*index = i;
			return c.done(efi_success);
		}
	}
	for (efi_uintn i = 0; i < number_of_events; i++) {
		// The first pass found every handle, so this lookup cannot add a record.
		event_record &e = s.events[events[i]];
		if (e.armed) {
			*index = i;
			return c.done(efi_success);
		}
	}
	// Nothing could queue a key or arm a timer during this call, so really waiting would hang the
	// test.
	fw.error("WaitForEvent on events that can never be signalled");
	return c.done(efi_invalid_parameter);
}

efi_status EFIAPI close_event(efi_event event)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("CloseEvent", {(uint64_t)(uintptr_t)event});
	if (c.injected)
		return c.status;
	auto it = fw.s->events.find(event);
	if (it == fw.s->events.end() || it->second.key) {
		fw.error("CloseEvent of an event the code under test did not create");
		return c.done(efi_invalid_parameter);
	}
	fw.s->events.erase(it);
	return c.done(efi_success);
}

efi_status EFIAPI stall(efi_uintn microseconds)
{
	firmware &fw = firmware::live();
	auto c = fw.enter("Stall", {microseconds});
	if (c.injected)
		return c.status;
	fw.s->stalled += microseconds;
	return c.done(efi_success);
}

} // namespace

void fill_event_services(efi_boot_services *boot)
{
	boot->create_event = create_event;
	boot->set_timer = set_timer;
	boot->wait_for_event = wait_for_event;
	boot->close_event = close_event;
	boot->stall = stall;
}

// The system table must exist already, as its console fields are filled here.
void init_console(firmware &fw)
{
	state &s = *fw.s;
	s.con_out = fw.place_record<efi_simple_text_output_protocol>();
	s.con_out->output_string = output_string;
	s.system_table->con_out = s.con_out;
	s.system_table->console_out_handle = fw.add_handle("console out");
	if (!s.cfg.console_input)
		return;
	s.con_in = fw.place_record<efi_simple_text_input_protocol>();
	s.con_in->read_key_stroke = read_key_stroke;
	s.con_in->wait_for_key = new_event(fw, evt_notify_wait, true, 0);
	s.system_table->con_in = s.con_in;
	s.system_table->console_in_handle = fw.add_handle("console in");
}

std::string firmware::console() const
{
	std::string text = utf8(s->console), out;
	for (size_t i = 0; i < text.size(); i++) {
		// Only a pair is folded: "a\r\nb" becomes "a\nb", while a lone '\r' stays.
		if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
			continue;
		out += text[i];
	}
	return out;
}

std::vector<std::u16string> firmware::console_writes() const
{
	return s->console_writes;
}

void firmware::clear_console()
{
	s->console.clear();
	s->console_writes.clear();
}

void firmware::queue_key(char16_t unicode_char, uint16_t scan_code)
{
	if (!s->con_in)
		error("queue_key without console input: create the fake with console_input");
	// The scan code comes first in the record, the reverse of the parameters.
	s->keys.push_back({scan_code, unicode_char});
}

uint64_t firmware::stalled_microseconds() const
{
	return s->stalled;
}

} // namespace fake
