// Bump allocator over the heap above the stack: 8-byte aligned blocks, no
// per-block records; the whole heap is reclaimed when the last block goes.
#include "heap.h"

uintptr_t heap_base;
uintptr_t heap_limit;
uintptr_t heap_cursor;
int32_t alloc_count;
uint32_t heap_exhausted;

extern "C" void *malloc(int32_t size)
{
	if (size < 0 || heap_exhausted)
		return nullptr;
	const uintptr_t start = heap_cursor ? heap_cursor : heap_base;
	const uintptr_t block = (start + 7) & ~static_cast<uintptr_t>(7);
	const uintptr_t end = block + static_cast<uint32_t>(size);
	// The block must end below the limit. One whose start or end wraps past
	// the top of the address space would lie below the heap, over live
	// memory. A refused request leaves the cursor where it was and marks the
	// heap exhausted: every later request fails too until the heap is reset.
	if (block < start || end < block || (heap_limit != 0 && end >= heap_limit)) {
		heap_exhausted = 1;
		return nullptr;
	}
	heap_cursor = end;
	alloc_count++;
	return reinterpret_cast<void *>(block);
}

extern "C" void free(void *)
{
	if (--alloc_count == 0) {
		heap_cursor = heap_base;
		heap_exhausted = 0;
	}
}
