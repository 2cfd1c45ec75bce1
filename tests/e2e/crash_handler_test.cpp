// The crash handlers as an administrator meets them: the log line in the
// log's own format, the exit status 128 + signal, and an end even when the
// crash hits while another thread is stuck inside the log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

// Sent to the main thread (its id is the process id), which sits in the
// accept loop.
void crashMainThread(const Daemon& daemon, int signal) { ::syscall(SYS_tgkill, daemon.pid(), daemon.pid(), signal); }

TEST(CrashHandler, WritesItsLineInTheLogFormatToTheLogFileOrStandardOutput) {
  struct Case {
    bool toStdout;
    int signal;
    const char* text;
  };
  for (Case c : {Case{true, SIGSEGV, "sigSegvHandler: preparing for termination"},
                 Case{false, SIGBUS, "sigBusHandler: preparing for termination"},
                 Case{false, SIGABRT, "sigAbrtHandler: preparing for termination"}}) {
    TestRoot root;
    DaemonSettings settings;
    settings.args = c.toStdout ? std::vector<std::string>{"--fg", "--stdout"} : std::vector<std::string>{"--fg"};
    Daemon daemon(root, settings);
    crashMainThread(daemon, c.signal);
    EXPECT_EQ(daemon.waitForExit(10000), 128 + c.signal) << c.text;
    std::string log = c.toStdout ? daemon.output() : readFile(root.logDir() + "/log");
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string("\n[0-2][0-9][0-5][0-9][0-5][0-9] T[0-9]{5,} L1 ") +
                                                  c.text + "\n$")))
        << log;
  }
}

// The log is a FIFO nobody reads any more: the connection's thread blocks
// inside the log, holding it. A crash then must still end the daemon.
TEST(CrashHandler, EndsTheDaemonWhileAnotherThreadIsStuckInTheLog) {
  TestRoot root;
  std::string fifo = root.logDir() + "/log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  DaemonSettings settings;
  settings.args = {"--fg"};
  settings.waitUntilListening = false;
  Daemon daemon(root, settings);
  // Read the log until the accept loop runs, then read no more.
  std::string log;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.find("waiting for request...") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {reader, POLLIN, 0};
    ::poll(&p, 1, 100);
    char chunk[4096];
    ssize_t n = ::read(reader, chunk, sizeof chunk);
    if (n > 0) log.append(chunk, static_cast<size_t>(n));
  }
  ASSERT_NE(log.find("waiting for request..."), std::string::npos) << log;

  CommandClient client(daemon.port());
  client.enter();
  // Distinct commands, so that no line folds into "repeated": far more
  // than the FIFO holds.
  std::string commands;
  constexpr int kCommands = 4000;
  for (int i = 0; i < kCommands; ++i) commands += "system stuck" + std::to_string(i) + "\n";
  client.sendRaw(commands);
  int replies = 0;
  while (client.readLine(2000)) ++replies;
  ASSERT_LT(replies, kCommands) << "the log never blocked";

  crashMainThread(daemon, SIGSEGV);
  EXPECT_EQ(daemon.waitForExit(5000), 128 + SIGSEGV) << "the crash handler hung";
  ::close(reader);
}

}  // namespace
}  // namespace tav::e2e
