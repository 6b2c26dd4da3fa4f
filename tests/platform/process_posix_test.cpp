#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"

namespace Zorv::Platform {
namespace {

// On Linux a thread's id is its kernel task id: the main thread's is the process id.
TEST(ProcessPosix, TheMainThreadsIdIsTheProcessId) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint64_t>(getpid()));
}

}  // namespace
}  // namespace Zorv::Platform
