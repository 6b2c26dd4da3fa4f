// A POSIX signal handler that stops the loop: what zorv-host does on SIGTERM.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

#include "host/fake_plugin.h"
#include "host/host_loop.h"

namespace Zorv::Host {
namespace {

HostLoop* signalledLoop = nullptr;

void OnSignal(int) {
  signalledLoop->RequestStop();
}

TEST(HostLoopSignalTest, ASignalHandlerStopsALoopThatSleepsWithNothingDue) {
  SteadyClock clock;
  PluginHost::Options options;
  options.clock = &clock;
  PluginHost host{options};
  Testing::FakePlugin plugin;
  plugin.Attach(host);
  HostLoop loop(host);
  signalledLoop = &loop;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t hostThread = pthread_self();
  std::thread signaller([&] {
    // Once the loop runs: the signal then lands in its sleep or just before.
    host.Work().Submit([] {});
    pthread_kill(hostThread, SIGUSR1);
  });
  loop.Run();
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(loop.StopRequested());
}

}  // namespace
}  // namespace Zorv::Host
