// A tool ends with the daemon that started it, even when the daemon is
// killed, but never with the thread that started it. The "daemon" is this
// test program run again in daemon mode.
#include "process/child_launcher.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace tav {
namespace {

constexpr const char* kDaemonMode = "TAV_LAUNCHER_TEST_DAEMON";

// Daemon mode: a tool started from a thread that ends at once; its pid is
// printed, then the program waits to be killed. Runs before the tests
// would, and never returns.
[[maybe_unused]] const bool daemonMode = [] {
  if (std::getenv(kDaemonMode) == nullptr) return false;
  pid_t tool = -1;
  std::thread([&tool] {
    auto* process = new Process("/bin/sleep");  // outlives its thread on purpose
    process->addArg("60");
    process->start();
    tool = process->pid();
  }).join();
  std::printf("%d\n", static_cast<int>(tool));
  std::fflush(stdout);
  for (;;) ::pause();
}();

bool alive(pid_t pid) {
  std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

TEST(ChildLauncher, AToolEndsWithTheKilledDaemonNotWithItsThread) {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  Process daemon(std::string(self, static_cast<size_t>(length)));
  daemon.setEnvironment({std::string(kDaemonMode) + "=1"});
  daemon.start();
  std::optional<std::string_view> line = daemon.readLine(10);
  ASSERT_TRUE(line);
  pid_t tool = std::atoi(std::string(*line).c_str());
  ASSERT_GT(tool, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(alive(tool)) << "the thread that started the tool has ended, the tool goes on";
  ::kill(daemon.pid(), SIGKILL);
  EXPECT_EQ(daemon.getResult(), 1000 + SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return !alive(tool); })) << "the tool outlived its daemon";
  if (alive(tool)) ::kill(tool, SIGKILL);
}

TEST(ChildLauncher, ManyThreadsLaunchAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&succeeded, i] {
      Process echo("/bin/echo");
      echo.addArgf("%d", i);
      echo.start();
      std::optional<std::string_view> line = echo.readLine(10);
      if (line && *line == std::to_string(i) && echo.getResult() == 0) ++succeeded;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 8);
}

}  // namespace
}  // namespace tav
