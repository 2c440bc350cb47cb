// The kernel command line made from the loaded image's load options, and
// the stub's own boot options read from it into one-byte flags that later
// steps read.
#pragma once

#include "efi/uefi_types.h"

extern uint8_t kaslr_disabled;
extern uint8_t initrd_disabled;
extern uint8_t nochunk_flag;
extern uint8_t skip_va_map;
extern uint8_t efi_aux_flag;
extern uint8_t early_pci_dma_disabled;

// Measures the raw load options, then converts them into a NUL-terminated
// UTF-8 line of at most 1023 bytes in loader-data pool; null when the pool
// allocation fails. *size receives the buffer's size on success.
char *convert_load_options(efi_loaded_image_protocol *loaded_image, uint32_t *size);

// Applies the options of a NUL-terminated line (or none) to the flags.
efi_status parse_boot_options(const char *line);

// Splits the token at `position` of a writable text into its name and its
// value (null without "="); returns the position of the next token.
char *split_next_param(char *position, char **name, char **value);

// 1 when an item of the comma-separated list equals the word, else 0.
int option_list_contains(const char *list, const char *word);

// Called before the load options are scanned for file options; it may
// replace either value. It leaves both unchanged.
void load_options_hook(const void **load_options, uint32_t *load_options_size);

// 1 while efi_aux_flag is clear.
int efi_aux_flag_is_clear();

// One integer of a comma-separated list at *cursor: 0 none, 1 the last,
// 2 more follow, 3 a range follows ('-' at the cursor).
int read_int_list_item(const char **cursor, int32_t *value);

// A comma list of integers and ranges into ints[1..n-1]; ints[0] receives
// the count. Returns the position after what was read.
const char *read_int_list(const char *text, int32_t n, int32_t *ints);

// A number with an optional K, M, G, T, P or E suffix (either case).
uint64_t parse_size_with_suffix(const char *text, const char **end);
