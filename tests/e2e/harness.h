// The end-to-end harness: the real build/bin/TAVserver started in the
// foreground on a free loopback port in a daemon's root (TestRoot of the
// test support, on the simulated machine), and a command client that
// enters with "TAVP".
// Everything a test makes lives below one temporary directory, removed at
// the end; a daemon still running is stopped with SIGTERM. A failed test
// prints the daemon's log. Objects belong to the test's thread.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_root.h"

namespace tav::e2e {

// The shared test support, under the names the end-to-end tests use.
using test::buildDirectory;
using test::buildProgram;
using test::fileExists;
using test::kKilledBy;
using test::ProgramResult;
using test::readFile;
using test::runProgram;
using test::TempDir;
using test::TestRoot;
using test::writeFile;

// A loopback port that was free a moment ago.
int freeLoopbackPort();

// A TCP connection to 127.0.0.1:port, from the loopback address `from`
// when one is given (any 127.x.y.z is this machine's on Linux); throws
// std::runtime_error.
int connectLoopback(int port, const std::string& from = {});

// The first line of a sanitizer's report (AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer, ThreadSanitizer) in a program's output; none
// when the output holds no report.
std::optional<std::string> sanitizerReport(std::string_view output);

// Milliseconds until the deadline, 0 once it has passed.
int millisLeft(std::chrono::steady_clock::time_point deadline);

// True when some socket on this machine listens on the TCP port.
bool portListening(int port);

struct DaemonSettings {
  std::vector<std::string> args = {"--fg", "--stdout"};
  std::vector<std::string> env;  // extra "NAME=value" entries
  int firstMoveMillis = -1;      // the real 10 seconds unless set
  bool waitUntilListening = true;
};

class Daemon {
 public:
  // Chooses a free loopback port, writes it into the configuration, starts
  // the daemon and (by default) waits until it listens. Throws
  // std::runtime_error when it does not come up.
  explicit Daemon(TestRoot& root, DaemonSettings settings = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running();
  // Sends the signal and waits (up to 20 s, then SIGKILL); the exit as
  // described at kKilledBy. A stopped daemon returns its first result.
  int stop(int signal = SIGTERM);
  // Waits for the daemon to end by itself; none when it still runs then.
  std::optional<int> waitForExit(int millis);

  // What the daemon wrote to standard output and error (its log with
  // "--stdout").
  std::string output() const;
  // Waits until the output contains the text.
  bool waitForOutput(std::string_view text, int millis = 5000) const;

  // Threads (without a sanitizer's own), open descriptors and child
  // processes of the daemon process.
  int threadCount() const;
  int descriptorCount() const;
  int childCount() const;
  // Lowers the running daemon's descriptor limit (RLIMIT_NOFILE), so that
  // the next descriptors it opens run out; the tools it has checked at
  // start-up needed more. Throws std::runtime_error when refused.
  void limitDescriptors(int limit);

 private:
  void start();
  bool listening() const;

  TestRoot& root_;
  DaemonSettings settings_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> result_;
  std::string outputPath_;
};

class CommandClient {
 public:
  // Connects to 127.0.0.1:port (from the loopback address `from` when one
  // is given); throws std::runtime_error on failure.
  explicit CommandClient(int port, const std::string& from = {});
  virtual ~CommandClient();
  CommandClient(CommandClient&& other) noexcept;
  CommandClient& operator=(CommandClient&& other) noexcept;

  // Sends "TAVP" and reads the greeting up to its final line; the lines
  // are kept in greeting(). Throws std::runtime_error when no final line
  // comes within the time.
  void enter(int millis = 5000);
  // Reads the greeting of a client that stayed silent.
  void awaitGreeting(int millis);
  const std::vector<std::string>& greeting() const { return greeting_; }

  void send(std::string_view line);  // a line feed is added
  virtual void sendRaw(std::string_view bytes);
  // The next line without its line feed; none at the time-out or the end
  // of the connection.
  std::optional<std::string> readLine(int millis = 5000);
  // Exactly the next `count` bytes; fewer at the time-out or end.
  std::string readBytes(size_t count, int millis = 5000);
  // Sends the line and returns every line up to and including the final
  // "OK "/"ERR " one; the last element is "" when none came in time.
  std::vector<std::string> command(std::string_view line, int millis = 5000);
  // The final reply of command().
  std::string reply(std::string_view line, int millis = 5000);
  // True when the server closes the connection within the time (bytes it
  // still sends are read and dropped).
  bool closedByServer(int millis = 5000);
  void close();
  // Ends the client's output only (the server reads the end of its input)
  // while the client still reads the replies.
  void shutdownOutput();
  // Ends the connection with a reset instead of an orderly close.
  void abort();
  // Fixes the receive buffer at about `bytes`, so that a client that stops
  // reading holds back the server's sending soon.
  void setReceiveBuffer(int bytes);

 protected:
  // Waits up to `millis` for bytes and appends them to buffer_; false at
  // the time-out or the end (which sets ended_). A client that speaks
  // through another layer (TLS) replaces this and sendRaw.
  virtual bool fill(int millis);

  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
  std::vector<std::string> greeting_;
};

bool isFinalReply(std::string_view line);

// A test with a root and, once started, a daemon on it: configure root_,
// then startDaemon(), then talk through enteredClient().
class DaemonTest : public ::testing::Test {
 protected:
  void startDaemon(DaemonSettings settings = {});
  Daemon& daemon() { return *daemon_; }
  // A client that has entered and read the greeting; with a level above 0
  // it has also sent "setProtocol <level>".
  CommandClient enteredClient(int protocolLevel = 0);
  // Runs this build's tavsim on the root's simulated machine; a failure
  // fails the test. Returns its output.
  std::string tavsim(const std::vector<std::string>& args);

  TestRoot root_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace tav::e2e
