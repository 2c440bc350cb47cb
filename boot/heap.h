/* The decompressor's bump allocator over the heap above its stack. The host
 * tests link the same code under other names, beside the C library's own. */
#ifndef VETRA_HEAP_H
#define VETRA_HEAP_H

#include <stdint.h>

#ifdef VETRA_HOST
#define malloc boot_malloc
#define free boot_free
#endif

#ifdef __cplusplus
extern "C" {
#endif
void *malloc(int32_t size);
void free(void *address);

/* The heap is [heap_base, heap_limit); a limit of 0 means none. The cursor
 * is 0 until the first block, which then starts at heap_base. After a
 * refused request heap_exhausted is not 0 until the last block is freed. */
extern uintptr_t heap_base;
extern uintptr_t heap_limit;
extern uintptr_t heap_cursor;
extern int32_t alloc_count;
extern uint32_t heap_exhausted;
#ifdef __cplusplus
}
#endif

#endif
