/*
 * Counts every block the framework's allocator hands out or takes back, by the usable size the
 * platform heap reports, in six process-wide atomics. The default hooks wrap the platform heap and
 * feed CountAllocated and CountFreed. The public functions forward to whatever table Hooks()
 * holds, so hooks set with SetAllocatorHooks bypass the counters. AllocateAligned's over-aligned
 * path is the exception, as it counts on its own. The peak of live bytes only ever rises, through
 * a compare-exchange loop.
 */
#include "logging/allocator.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/c_heap.h"

namespace Zorv {
namespace {

struct Counters {
  std::atomic<uint64_t> peakLiveBytes{0};
  std::atomic<uint64_t> liveAllocationsAtPeak{0};
  std::atomic<uint64_t> bytesAllocated{0};
  std::atomic<uint64_t> allocations{0};
  std::atomic<uint64_t> bytesFreed{0};
  std::atomic<uint64_t> frees{0};
};

Counters& GlobalCounters() {
  static Counters counters;
  return counters;
}

void CountAllocated(size_t usable) {
  Counters& c = GlobalCounters();
  // fetch_add returns the total before this block, so adding `usable` gives a total that includes
  // it. For example, 100 bytes before plus a 32-byte block gives 132, and the live figure then
  // counts this block.
  const uint64_t allocated = c.bytesAllocated.fetch_add(usable) + usable;
  const uint64_t count = c.allocations.fetch_add(1) + 1;
  // A block that the module frees but did not allocate (one that the C++
  // runtime made, released by the module's operator delete) is counted as
  // freed only: live bytes then read as 0 rather than wrap around.
  const uint64_t freed = c.bytesFreed.load();
  const uint64_t live = allocated > freed ? allocated - freed : 0;
  uint64_t peak = c.peakLiveBytes.load();
  // On failure compare_exchange_weak reloads `peak` with the stored value. The loop ends when this
  // thread stores its figure or another thread has stored one at least as high.
  while (live > peak) {
    if (c.peakLiveBytes.compare_exchange_weak(peak, live)) {
      const uint64_t frees = c.frees.load();
      c.liveAllocationsAtPeak.store(count > frees ? count - frees : 0);
      break;
    }
  }
}

void CountFreed(size_t usable) {
  Counters& c = GlobalCounters();
  c.bytesFreed.fetch_add(usable);
  c.frees.fetch_add(1);
}

// Requests at or below this alignment go through the hooks.
constexpr size_t kPlain = alignof(std::max_align_t);

void* CountingAllocate(size_t size, void*) {
  void* block = Platform::HeapAllocate(size, kPlain);
  if (block) CountAllocated(Platform::HeapUsableSize(block));
  return block;
}

void CountingFree(void* block, void*) {
  // Freeing null counts nothing, so `frees` only grows for real releases.
  if (!block) return;
  // Read before HeapFree, since a freed block can no longer be asked its size.
  const size_t usable = Platform::HeapUsableSize(block);
  Platform::HeapFree(block);
  CountFreed(usable);
}

void* CountingReallocate(void* block, size_t size, void*) {
  // Read before the call, because a moved block's old storage is released by it.
  const size_t oldUsable = Platform::HeapUsableSize(block);
  void* moved = Platform::HeapReallocate(block, size);
  if (!moved && size != 0) return nullptr;  // the old block is untouched
  // A successful reallocation counts as one free of the old usable size and one allocation of the
  // new.
  if (block) CountFreed(oldUsable);
  if (moved) CountAllocated(Platform::HeapUsableSize(moved));
  return moved;
}

char* CountingDuplicate(const char* text, void* context) {
  // The size includes the terminator: "abc" takes 4 bytes.
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(CountingAllocate(size, context));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

size_t CountingUsableSize(void* block, void*) {
  return Platform::HeapUsableSize(block);
}

// Installed once, on the first use of the framework's allocator.
AllocatorHooks& Hooks() {
  // A function-local static, so the table is built once, on first use. Its context is null.
  static AllocatorHooks hooks{CountingAllocate,  CountingFree,       CountingReallocate,
                              CountingDuplicate, CountingUsableSize, nullptr};
  return hooks;
}

}  // namespace

void* Allocate(size_t size) {
  const AllocatorHooks& h = Hooks();
  return h.allocate(size, h.context);
}

void Free(void* block) {
  const AllocatorHooks& h = Hooks();
  h.free(block, h.context);
}

void* Reallocate(void* block, size_t size) {
  const AllocatorHooks& h = Hooks();
  return h.reallocate(block, size, h.context);
}

char* DuplicateString(const char* text) {
  const AllocatorHooks& h = Hooks();
  return h.duplicate(text, h.context);
}

size_t UsableSize(void* block) {
  const AllocatorHooks& h = Hooks();
  return h.usableSize(block, h.context);
}

void* AllocateAligned(size_t size, size_t alignment) {
  // With kPlain of 16, a request aligned on 8 or 16 goes through Allocate, and one aligned on 64
  // comes from the heap directly.
  if (alignment <= kPlain) return Allocate(size);
  void* block = Platform::HeapAllocate(size, alignment);
  if (block) CountAllocated(Platform::HeapUsableSize(block));
  return block;
}

void SetAllocatorHooks(const AllocatorHooks& hooks) {
  Hooks() = hooks;
}

MemoryCounters GetMemoryCounters() {
  const Counters& c = GlobalCounters();
  // The six loads are separate, so the fields may come from slightly different moments.
  return MemoryCounters{c.peakLiveBytes.load(),  c.liveAllocationsAtPeak.load(),
                        c.bytesAllocated.load(), c.allocations.load(),
                        c.bytesFreed.load(),     c.frees.load()};
}

}  // namespace Zorv
