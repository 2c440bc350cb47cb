// Bump allocator over the heap above the stack: 8-byte aligned blocks, no
// per-block records; the whole heap is reclaimed when the last block goes.
#include "heap.h"

uintptr_t heap_base;
uintptr_t heap_limit;
uintptr_t heap_cursor;
int32_t alloc_count;

extern "C" void *malloc(int32_t size)
{
	if (size < 0)
		return nullptr;
	uintptr_t block = heap_cursor ? heap_cursor : heap_base;
	block = (block + 7) & ~static_cast<uintptr_t>(7);
	heap_cursor = block + static_cast<uint32_t>(size);
	// The block must end below the limit, and the cursor stays where it
	// is: every later request fails too until the heap is reset. A block
	// that would wrap past the top of the address space fails as well,
	// rather than landing below the limit on top of live memory.
	if (heap_cursor < block || (heap_limit != 0 && heap_cursor >= heap_limit))
		return nullptr;
	alloc_count++;
	return reinterpret_cast<void *>(block);
}

extern "C" void free(void *)
{
	if (--alloc_count == 0)
		heap_cursor = heap_base;
}
