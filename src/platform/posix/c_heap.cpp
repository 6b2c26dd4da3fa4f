/*
 * Serves every block from malloc, aligned_alloc or realloc, all freed by free and measured by
 * malloc_usable_size.
 */
#include "platform/c_heap.h"

#include <malloc.h>

#include <cstdlib>

namespace Zorv::Platform {

void* HeapAllocate(size_t size, size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
  if (rounded < size) return nullptr;
  // A size of 0 asks for one alignment unit, a block of its own.
  return std::aligned_alloc(alignment, rounded != 0 ? rounded : alignment);
}

void* HeapReallocate(void* block, size_t size) {
  if (block && size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void HeapFree(void* block) {
  std::free(block);
}

size_t HeapUsableSize(void* block) {
  return block ? malloc_usable_size(block) : 0;
}

}  // namespace Zorv::Platform
