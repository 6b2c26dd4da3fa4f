// The C library's heap under the framework's allocator (logging/allocator.h).
//
// Every block of one system comes from one family of the C library's calls,
// whatever alignment it was asked with, so any block given out here may be
// reallocated, measured and freed by the others:
//
//   void* block = Platform::HeapAllocate(100, 64);  // 64-byte aligned
//   size_t usable = Platform::HeapUsableSize(block);  // >= 100, same until freed
//   Platform::HeapFree(block);
//
// Blocks of the C library's plain malloc must never reach these functions:
// on Windows they are not of the same family.
#pragma once

#include <cstddef>

namespace Zorv::Platform {

// A block of at least `size` bytes aligned on `alignment` (a power of two; up
// to alignof(std::max_align_t) asks for no more than malloc gives), or null.
// A size of 0 gives a block of its own, as malloc does.
void* HeapAllocate(size_t size, size_t alignment);

// Moves `block` to a block of `size` bytes, keeping the contents up to the
// smaller size, and returns it; the new block is aligned at least as malloc
// aligns. A size of 0 frees the block and returns null; a null block is
// HeapAllocate(size) with malloc's alignment. On failure returns null and
// leaves the block as it was.
void* HeapReallocate(void* block, size_t size);

// Gives a block back; null does nothing.
void HeapFree(void* block);

// The bytes of `block` that the caller may use: at least the size asked for,
// and the same figure from allocation to release, so that counters of bytes
// allocated and bytes freed agree. 0 for null.
size_t HeapUsableSize(void* block);

}  // namespace Zorv::Platform
