/*
 * Checks that AssertionReport builds the failure text from only the parts it is given, that
 * FatalAssertion logs that text at error level and aborts, and that the counted allocation
 * functions keep MemoryCounters consistent. Each counter test snapshots GetMemoryCounters before
 * and after the calls it exercises and compares differences, never absolute values, so counts left
 * by earlier tests do not matter.
 */
#include "logging/diagnostics.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "logging/allocator.h"
#include "platform/c_heap.h"

namespace Zorv {
namespace {

struct ReportCase {
  const char* name;
  const char* expression;
  const char* description;
  const char* file;
  int line;
  const char* function;
  const char* expected;
};

TEST(AssertionReport, IncludesOnlyThePartsThatArePresent) {
  const ReportCase cases[] = {
      {"all parts", "x > 0", "bad x", "a.cpp", 12, "Run",
       "Assertion failed!\n\nFile: a.cpp\nLine: 12\n\nFunction: Run\n\nExpression: x > 0\n\n"
       "Description: bad x"},
      {"expression and description", "ALE-EECF0606", "version", nullptr, 0, nullptr,
       "Assertion failed!\n\nExpression: ALE-EECF0606\n\nDescription: version"},
      {"line 0 is left out", "e", nullptr, "f.cpp", 0, "",
       "Assertion failed!\n\nFile: f.cpp\nExpression: e"},
      {"negative line", nullptr, "", nullptr, -3, nullptr, "Assertion failed!\n\nLine: -3\n\n"},
      {"description alone", "", "d", "", 0, nullptr, "Assertion failed!\n\n\n\nDescription: d"},
      {"nothing", nullptr, nullptr, nullptr, 0, nullptr, "Assertion failed!\n\n"},
  };
  for (const ReportCase& c : cases) {
    // The streamed case name identifies which row of the table failed.
    EXPECT_EQ(AssertionReport(c.expression, c.description, c.file, c.line, c.function), c.expected)
        << c.name;
  }
}

TEST(AssertionReportDeathTest, FatalAssertionLogsTheReportAtErrorAndAborts) {
  // EXPECT_DEATH reads its second argument as a regular expression over the dying process's error
  // output; the escaped pipe makes it match a literal " ERROR|" just before the report.
  EXPECT_DEATH(FatalAssertion("ALE-6D828C10", "no state", nullptr, 0, nullptr),
               " ERROR\\| Assertion failed!\n\nExpression: ALE-6D828C10\n\nDescription: no state");
}

TEST(MemoryCounters, CountOneAllocationAndItsFree) {
  const MemoryCounters before = GetMemoryCounters();
  void* block = Allocate(100);
  ASSERT_NE(block, nullptr);
  // Counters record the usable size, which can exceed the 100 requested, so the expectations below
  // compare against this value and not against 100.
  const size_t usable = UsableSize(block);
  EXPECT_GE(usable, 100u);
  const MemoryCounters during = GetMemoryCounters();
  Free(block);
  const MemoryCounters after = GetMemoryCounters();

  EXPECT_EQ(during.allocations - before.allocations, 1u);
  EXPECT_EQ(during.bytesAllocated - before.bytesAllocated, usable);
  EXPECT_GE(during.peakLiveBytes, usable);
  EXPECT_EQ(after.allocations - before.allocations, 1u);
  EXPECT_EQ(after.frees - before.frees, 1u);
  // Once the block is freed, the bytes added to the allocated and freed totals must match.
  EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, after.bytesFreed - before.bytesFreed);
}

TEST(MemoryCounters, ReallocateCountsTheOldBlockFreedAndTheNewOneAllocated) {
  void* block = Allocate(16);
  // Taken after the first Allocate, so only the reallocation's own effects show in the
  // differences.
  const MemoryCounters before = GetMemoryCounters();
  const size_t oldUsable = UsableSize(block);
  // Growing from 16 to 4000 counts as one free of the old usable size plus one allocation of the
  // new one.
  block = Reallocate(block, 4000);
  ASSERT_NE(block, nullptr);
  const MemoryCounters after = GetMemoryCounters();
  EXPECT_EQ(after.frees - before.frees, 1u);
  EXPECT_EQ(after.bytesFreed - before.bytesFreed, oldUsable);
  EXPECT_EQ(after.allocations - before.allocations, 1u);
  EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, UsableSize(block));
  Free(block);

  char* copy = DuplicateString("abc");
  ASSERT_STREQ(copy, "abc");
  // DuplicateString goes through the counted allocator and adds exactly one allocation.
  EXPECT_EQ(GetMemoryCounters().allocations - after.allocations, 1u);
  Free(copy);
}

TEST(MemoryCounters, AlignedBlocksAreCountedLikeOthers) {
  for (size_t alignment : {size_t{8}, size_t{64}, size_t{4096}}) {
    const MemoryCounters before = GetMemoryCounters();
    void* block = AllocateAligned(100, alignment);
    ASSERT_NE(block, nullptr);
    // The returned address must be a multiple of the requested alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    const size_t usable = UsableSize(block);
    Free(block);
    const MemoryCounters after = GetMemoryCounters();
    EXPECT_EQ(after.allocations - before.allocations, 1u) << alignment;
    EXPECT_EQ(after.frees - before.frees, 1u) << alignment;
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, usable) << alignment;
    EXPECT_EQ(after.bytesFreed - before.bytesFreed, usable) << alignment;
  }
}

TEST(MemoryCounters, ReallocatingAnyBlockKeepsItsBytesAndBalancesTheCounters) {
  for (size_t alignment : {size_t{8}, size_t{64}, size_t{4096}}) {
    const MemoryCounters before = GetMemoryCounters();
    auto* block = static_cast<unsigned char*>(AllocateAligned(100, alignment));
    ASSERT_NE(block, nullptr);
    // Since 7 and 256 share no factor, i * 7 + 1 gives a distinct byte to each of the 100
    // positions, so a misplaced copy would show.
    for (size_t i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    // Grows to 5000, then shrinks to 10; only the first 10 bytes are checked because the shrink
    // keeps only those.
    for (size_t size : {size_t{5000}, size_t{10}}) {
      block = static_cast<unsigned char*>(Reallocate(block, size));
      ASSERT_NE(block, nullptr) << alignment;
      EXPECT_GE(UsableSize(block), size) << alignment;
      for (size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << alignment << " " << size;
      }
    }
    EXPECT_EQ(Reallocate(block, 0), nullptr) << "a size of 0 frees the block";
    const MemoryCounters after = GetMemoryCounters();
    // Three frees: each of the two reallocations frees its old block, and the size-0 reallocation
    // frees the last one.
    EXPECT_EQ(after.frees - before.frees, 3u) << alignment;
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, after.bytesFreed - before.bytesFreed)
        << alignment;
  }
}

// A module's operator delete may free a block that the C++ runtime allocated
// (and the counters never saw): more bytes freed than allocated must not wrap
// the live bytes around into an absurd peak.
TEST(MemoryCounters, FreesOfUncountedBlocksLeaveThePeakSane) {
  const MemoryCounters start = GetMemoryCounters();
  // This heap block bypasses the counters and is larger than the current live bytes, so passing it
  // to Free pushes the freed total past the allocated total.
  Free(Platform::HeapAllocate(start.bytesAllocated - start.bytesFreed + 65536,
                              alignof(std::max_align_t)));
  void* block = Allocate(16);
  Free(block);
  const MemoryCounters after = GetMemoryCounters();
  // If live bytes wrapped below zero, the next Allocate would register a huge new peak; the peak
  // must instead stay where it was.
  EXPECT_EQ(after.peakLiveBytes, start.peakLiveBytes);
  EXPECT_LE(after.liveAllocationsAtPeak, after.allocations);
}

}  // namespace
}  // namespace Zorv
