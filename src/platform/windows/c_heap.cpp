#include "platform/c_heap.h"

#include <malloc.h>

#include <cstdint>

namespace Zorv::Platform {
namespace {

// Every block is _aligned_offset_malloc's and starts with this header, the
// caller's bytes after it aligned as asked. The C library can tell neither a
// block's alignment, which reallocating must pass again, nor its size (the
// system's msvcrt.dll has no _aligned_msize): the header keeps both.
struct alignas(std::max_align_t) Header {
  size_t size;
  size_t alignment;
};
constexpr size_t kHeader = sizeof(Header);
constexpr size_t kPlain = alignof(std::max_align_t);

Header* HeaderOf(void* block) {
  return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
}

void* Stamp(void* base, size_t size, size_t alignment) {
  *static_cast<Header*>(base) = Header{size, alignment};
  return static_cast<char*>(base) + kHeader;
}

}  // namespace

void* HeapAllocate(size_t size, size_t alignment) {
  if (alignment < kPlain) alignment = kPlain;
  if (size > SIZE_MAX - kHeader - 1) return nullptr;
  // The offset must stay below the whole size: an empty block gets one byte.
  void* base = ::_aligned_offset_malloc(kHeader + (size != 0 ? size : 1), alignment, kHeader);
  return base ? Stamp(base, size, alignment) : nullptr;
}

void* HeapReallocate(void* block, size_t size) {
  if (!block) return HeapAllocate(size, kPlain);
  if (size == 0) {
    HeapFree(block);
    return nullptr;
  }
  if (size > SIZE_MAX - kHeader) return nullptr;
  const size_t alignment = HeaderOf(block)->alignment;
  void* base = ::_aligned_offset_realloc(HeaderOf(block), kHeader + size, alignment, kHeader);
  return base ? Stamp(base, size, alignment) : nullptr;
}

void HeapFree(void* block) {
  if (block) ::_aligned_free(HeaderOf(block));
}

size_t HeapUsableSize(void* block) {
  return block ? HeaderOf(block)->size : 0;
}

}  // namespace Zorv::Platform
