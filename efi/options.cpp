/*
 * Turns the UTF-16 load options into a UTF-8 command line and reads the stub's own options from it
 * into global flags and the log threshold. The line is measured first, so that the buffer fits it,
 * and parsing works on a scratch copy because splitting writes NULs into the text. Tokens are
 * applied one by one until the line ends or a bare "--" appears. The integer-list and size parsers
 * at the end keep no state.
 */
#include "efi/options.h"

#include "efi/c_routines.h"
#include "efi/char_class.h"
#include "efi/format.h"
#include "efi/printer.h"
#include "efi/system_table.h"
#include "efi/tpm.h"
#include "efi/video_options.h"

// Starts set; "nokaslr" sets it again and no option here clears it.
uint8_t kaslr_disabled = 1;
uint8_t initrd_disabled;
uint8_t nochunk_flag;
uint8_t skip_va_map;
uint8_t efi_aux_flag;
uint8_t early_pci_dma_disabled;

namespace {

// The longest command line, in bytes without its NUL.
constexpr uint32_t max_command_line = 1023;

bool is_space(char byte)
{
	// The cast keeps bytes from 0x80 on from becoming negative indexes where char is signed.
	return ctype_table[(uint8_t)byte] & class_space;
}

bool is_high_surrogate(uint32_t unit)
{
	return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(uint32_t unit)
{
	return unit >= 0xdc00 && unit <= 0xdfff;
}

// The UTF-8 length of the units up to a NUL or line feed, cut before the
// last blank outside double quotes when it would pass max_command_line.
// Units from 0x80 on are never cut points, whatever bytes they become.
uint32_t command_line_length(const char16_t *units, uint32_t count)
{
	// `cut` is the length before the last unquoted blank; without one it stays 0, and an overlong
	// line becomes empty.
	uint32_t length = 0, cut = 0;
	bool quoted = false;
	for (uint32_t i = 0; i < count; i++) {
		uint32_t unit = units[i];
		if (unit < 0x80) {
			if (unit == 0 || unit == '\n')
				return length;
			if (unit == '"')
				quoted = !quoted;
			else if (!quoted && is_space((char)unit))
				cut = length;
			length += 1;
		} else if (unit < 0x800) {
			length += 2;
		} else if (is_high_surrogate(unit)) {
			// A high surrogate ending the text is not written at all.
			if (i + 1 == count)
				return length;
			// A pair takes two units and four bytes, so the second unit is skipped; a lone high
			// surrogate counts three.
			if (is_low_surrogate(units[i + 1])) {
				length += 4;
				i++;
			} else {
				length += 3;
			}
		} else {
			length += 3;
		}
		if (length > max_command_line) {
			stub_log(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", (int)cut);
			return cut;
		}
	}
	return length;
}

} // namespace

char *convert_load_options(efi_loaded_image_protocol *loaded_image, uint32_t *size)
{
	uint32_t bytes = loaded_image->load_options_size;
	const char16_t *units = (const char16_t *)loaded_image->load_options;
	// Without options there is nothing to measure; a size beside a null
	// pointer describes no memory.
	if (bytes != 0 && units)
		tpm_measure_with_tag(units, bytes, load_options_measurement);

	uint32_t length = units ? command_line_length(units, bytes / 2) : 0;
	char *line;
	if (system_table->boot_services->allocate_pool(efi_loader_data, length + 1, (void **)&line) != efi_success)
		return nullptr;
	snprintf(line, length + 1, "%.*ls", (int)length, units);
	*size = length + 1;
	return line;
}

// Works in place: in `a="b c" d` the quotes shield the inner blank, the name becomes a, the value
// b c, and the result points at d.
char *split_next_param(char *position, char **name, char **value)
{
	bool opened_quoted = *position == '"';
	char *token = opened_quoted ? position + 1 : position;
	bool quoted = opened_quoted;
	// An "=" at index 0 belongs to the name, so index 0 also means no split.
	uint32_t end = 0, split = 0;
	for (; token[end] && (quoted || !is_space(token[end])); end++) {
		if (token[end] == '"')
			quoted = !quoted;
		else if (token[end] == '=' && split == 0)
			split = end;
	}

	*name = token;
	*value = nullptr;
	if (split) {
		token[split] = 0;
		*value = token + split + 1;
		if (token[split + 1] == '"') {
			*value = token + split + 2;
			if (token[end - 1] == '"')
				token[end - 1] = 0;
		}
	}
	// The opening quote was skipped above, so a closing one goes too: `"a b"` yields the name a b.
	if (opened_quoted && end > 0 && token[end - 1] == '"')
		token[end - 1] = 0;

	char *next = token + end;
	// At the end of the text the pointer stays on the NUL, which stops the caller's loop.
	if (*next) {
		*next = 0;
		next++;
	}
	return (char *)skip_whitespace(next);
}

namespace {

void apply_efi_list(const char *list)
{
	// Assigned either way, so a later efi= list without the word clears it; skip_va_map, by
	// contrast, stays set.
	nochunk_flag = option_list_contains(list, "nochunk");
	if (option_list_contains(list, "novamap"))
		skip_va_map = 1;
	efi_aux_flag = 0;
	if (option_list_contains(list, "disable_early_pci_dma"))
		early_pci_dma_disabled = 1;
	// Tested second, so it wins when a list holds both.
	if (option_list_contains(list, "no_disable_early_pci_dma"))
		early_pci_dma_disabled = 0;
	// Header levels end at 7, so a threshold of 10 shows every message.
	if (option_list_contains(list, "debug"))
		log_threshold = 10;
}

// Applies one token; false when it ends the walk.
bool apply_option(const char *name, const char *value)
{
	if (!value && strcmp(name, "--") == 0)
		return false;
	if (strcmp(name, "nokaslr") == 0)
		kaslr_disabled = 1;
	else if (strcmp(name, "quiet") == 0)
		log_threshold = 4;
	else if (strcmp(name, "noinitrd") == 0)
		initrd_disabled = 1;
	else if (value && strcmp(name, "efi") == 0)
		apply_efi_list(value);
	else if (value && strcmp(name, "video") == 0 && strncmp(value, "efifb:", 6) == 0)
		parse_video_options(value + 6);
	return true;
}

} // namespace

efi_status parse_boot_options(const char *line)
{
	if (!line)
		return efi_success;
	size_t length = strnlen(line, max_command_line);
	char *copy;
	efi_boot_services *boot = system_table->boot_services;
	efi_status status = boot->allocate_pool(efi_loader_data, length + 1, (void **)&copy);
	if (status != efi_success)
		return status;
	memcpy(copy, line, length);
	copy[length] = 0;

	char *position = (char *)skip_whitespace(copy);
	while (*position) {
		char *name, *value;
		position = split_next_param(position, &name, &value);
		if (!apply_option(name, value))
			break;
	}
	boot->free_pool(copy);
	return efi_success;
}

int option_list_contains(const char *list, const char *word)
{
	size_t length = strlen(word);
	while (*list) {
		// The character after the match must end the item, so "debugger" does not count as
		// "debug".
		if (strncmp(list, word, length) == 0 && (list[length] == ',' || list[length] == 0))
			return 1;
		while (*list && *list != ',')
			list++;
		if (*list == ',')
			list++;
	}
	return 0;
}

void load_options_hook(const void **, uint32_t *)
{
}

int efi_aux_flag_is_clear()
{
	return efi_aux_flag == 0;
}

int read_int_list_item(const char **cursor, int32_t *value)
{
	const char *text = *cursor;
	if (!text || !*text)
		return 0;
	bool negative = *text == '-';
	if (negative)
		text++;
	// Negation is done unsigned, where wrapping is defined: 1 becomes 0xffffffff, stored as -1.
	uint32_t number = (uint32_t)parse_u64(text, cursor, 0);
	if (negative)
		number = 0 - number;
	if (value)
		*value = (int32_t)number;
	// No digits were read; *value has been written by now, so callers must go by the result.
	if (*cursor == text)
		return 0;
	if (**cursor == ',') {
		(*cursor)++;
		return 2;
	}
	return **cursor == '-' ? 3 : 1;
}

const char *read_int_list(const char *text, int32_t n, int32_t *ints)
{
	// 64-bit slots: a range of up to 2^32 values must not wrap the index
	// back into the array.
	int64_t slot = 1;
	while (n == 0 || slot < n) {
		// With n of 0 the items are only counted, and ints[0] serves as scratch.
		int32_t *item = n == 0 ? &ints[0] : &ints[slot];
		int kind = read_int_list_item(&text, item);
		if (kind == 0)
			break;
		if (kind == 3) {
			int64_t first = *item;
			// The end pointer is not taken, so the cursor stays on the range's last number. For
			// 3-5 as the first item the loop stores 3 and 4, slot moves from 1 to 3, and the next
			// pass reads 5 as a plain item; the count is 3.
			int64_t last = (int32_t)parse_s64(++text, nullptr, 0);
			for (int64_t k = 0; first + k < last && slot + k < n; k++)
				ints[slot + k] = (int32_t)(first + k);
			if (last < first)
				break;
			slot += last - first;
			continue;
		}
		slot++;
		if (kind == 1)
			break;
	}
	ints[0] = (int32_t)(slot - 1);
	return text;
}

uint64_t parse_size_with_suffix(const char *text, const char **end)
{
	const char *cursor;
	uint64_t value = parse_u64(text, &cursor, 0);
	unsigned shift = 0;
	// Setting bit 0x20 folds upper case to lower: K (0x4b) becomes k (0x6b).
	switch (*cursor | 0x20) {
	case 'k':
		shift = 10;
		break;
	case 'm':
		shift = 20;
		break;
	case 'g':
		shift = 30;
		break;
	case 't':
		shift = 40;
		break;
	case 'p':
		shift = 50;
		break;
	case 'e':
		shift = 60;
		break;
	}
	if (shift) {
		// 64K gives 64 << 10 = 65536; bits pushed past the 64th are lost.
		value <<= shift;
		cursor++;
	}
	if (end)
		*end = cursor;
	return value;
}
