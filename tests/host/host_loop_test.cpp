/*
 * Runs PluginHost on a real steady clock, with a FakePlugin attached in SetUp, and checks how
 * plug-in waits and HostLoop behave. A wait sleeps until its timer fires while serving work that
 * another thread hands over through host.Work(). A stop requested inside a plug-in wait ends the
 * loop only after the wait has returned, and a stop requested before Run keeps posted work from
 * running. Submit hands back the work's result to the submitting thread, and Post does not.
 */
#include "host/host_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/fake_plugin.h"

namespace Zorv::Host {
namespace {

// Counts only this thread's CPU time, so time asleep adds nothing; 1 s and 5 ns read as
// 1'000'000'005.
int64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The clock is borrowed and must outlive the host built from these options.
PluginHost::Options RealClock(Clock* clock) {
  PluginHost::Options options;
  options.clock = clock;
  // Idle yields never count towards the abort on a real clock.
  options.maxIdleYields = 3;
  return options;
}

class RealClockHostTest : public ::testing::Test {
 protected:
  void SetUp() override { plugin.Attach(host); }

  SteadyClock clock;
  PluginHost host{RealClock(&clock)};
  Testing::FakePlugin plugin;
};

TEST_F(RealClockHostTest, AWaitSleepsUntilItsTimerAndServesWorkHandedOverMeanwhile) {
  bool fired = false;
  std::function<void()> timer = [&] { fired = true; };
  // The helper thread waits on this promise, which the first yield fulfils, so its Submit arrives
  // while the plug-in is already waiting.
  std::promise<void> waiting;
  int served = 0;
  std::thread server([&] {
    waiting.get_future().wait();
    EXPECT_EQ(host.Work().Submit([&] { return ++served; }), 1);
  });
  host.OnYield([&] { waiting.set_value(); });

  const int64_t wallStart = clock.NowNanoseconds();
  const int64_t cpuStart = ThreadCpuNanoseconds();
  // WaitUntil returns only once the 0.2 s timer has fired and the handed-over work has run, so the
  // wall time is at least 200 ms.
  plugin.Schedule(0.2, &timer);
  plugin.WaitUntil([&] { return fired && served == 1; });
  const int64_t cpu = ThreadCpuNanoseconds() - cpuStart;
  const int64_t wall = clock.NowNanoseconds() - wallStart;
  server.join();

  EXPECT_GE(wall, 200'000'000);
  // Asleep, not spinning, while nothing was due.
  EXPECT_LT(cpu, wall / 4) << "cpu " << cpu << " ns over " << wall << " ns";
  EXPECT_TRUE(host.Faults().empty()) << host.Faults().front();
}

TEST_F(RealClockHostTest, AStopInsideAPluginWaitEndsTheLoopOnlyOnceTheWaitHasReturned) {
  HostLoop loop(host);
  std::vector<std::string> steps;
  bool released = false;
  // A handed-over request whose plug-in callback waits for an answer.
  host.Work().Post([&] {
    steps.push_back("callback waits");
    plugin.WaitUntil([&] { return released; });
    steps.push_back("callback returns");
  });
  std::thread other([&] {
    // This work runs on the loop's thread inside the callback's WaitUntil, so RequestStop,
    // Shutdown and Unload are called with plug-in frames on the stack.
    host.Work().Submit([&] {
      steps.push_back("stop requested");
      loop.RequestStop();
      // The plug-in's frames are below this one.
      EXPECT_FALSE(host.Shutdown());
      host.Unload();
    });
    host.Work().Submit([&] {
      steps.push_back("still served");
      released = true;
    });
  });
  loop.Run();
  steps.push_back("loop ended");
  other.join();

  // "still served" after "stop requested" shows the loop keeps serving the wait after the stop,
  // and "loop ended" comes only after the callback returns.
  EXPECT_EQ(steps, (std::vector<std::string>{"callback waits", "stop requested", "still served",
                                             "callback returns", "loop ended"}));
  EXPECT_EQ(plugin.Shutdowns(), 0);
  EXPECT_EQ(host.Faults(), (std::vector<std::string>{"Shutdown: refused inside a host function",
                                                     "Unload: refused inside a host function"}));
  // Outside any host function Shutdown succeeds and reaches the plug-in exactly once.
  EXPECT_TRUE(host.Shutdown());
  EXPECT_EQ(plugin.Shutdowns(), 1);
}

TEST_F(RealClockHostTest, AStopRequestedBeforeRunEndsItAfterOnePassOfPendingWork) {
  HostLoop loop(host);
  int ran = 0;
  host.Work().Post([&] { ++ran; });
  loop.RequestStop();
  loop.Run();
  // The posted work never runs: the stop is already requested when Run starts.
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace Zorv::Host
