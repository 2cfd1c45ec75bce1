// The end-to-end harness: a temporary root for a daemon (configuration
// directory with "config" and a "-root" file naming the current user and
// group, spool, log, projects, export and web directories, and a folder of
// stand-in programs that comes first on the daemon's PATH), the real
// build/bin/TAVserver started on it in the foreground on a free loopback
// port, and a command client that enters with "TAVP".
// Everything a test makes lives below one temporary directory, removed at
// the end; a daemon still running is stopped with SIGTERM. A failed test
// prints the daemon's log. Objects belong to the test's thread.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::e2e {

// A directory made with mkdtemp below $TMPDIR (or /tmp) and removed with
// everything below it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tav");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers; writeFile makes missing parents. Both throw
// std::runtime_error on failure, except that readFile gives "" for a file
// that does not exist.
void writeFile(const std::string& path, std::string_view text, mode_t mode = 0644);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A loopback port that was free a moment ago.
int freeLoopbackPort();

// True when some socket on this machine listens on the TCP port.
bool portListening(int port);

// The build directory: $TAV_BUILD_DIR, else the one holding the running
// program (tests and benchmarks run from its tests/ and bin/ folders).
std::string buildDirectory();
// The program of this build: buildDirectory()/bin/<name>.
std::string buildProgram(std::string_view name);

class TestRoot {
 public:
  TestRoot();

  const std::string& path() const { return dir_.path(); }
  std::string configDir() const { return dir_ / "config"; }
  std::string configFile() const { return dir_ / "config/config"; }
  std::string accountsFile() const { return dir_ / "config/accounts"; }
  std::string greetingFile() const { return dir_ / "config/greeting"; }
  std::string logDir() const { return dir_ / "log"; }
  std::string spoolDir() const { return dir_ / "spool"; }
  std::string projectsDir() const { return dir_ / "projects"; }
  std::string exportDir() const { return dir_ / "export"; }
  std::string httpDir() const { return dir_ / "http"; }
  std::string toolsDir() const { return dir_ / "tools"; }
  std::string standInDir() const { return dir_ / "standin"; }
  std::string pidFile() const { return dir_ / "TAVserver.pid"; }
  // The simulated machine: a CD writer and a DVD writer (tavsim's default).
  std::string simDir() const { return dir_ / "sim"; }

  // The configuration every root starts with: simulated writers.
  static std::vector<std::string> defaultConfig();

  // Lines of the configuration file ("key value"), in addition to the
  // default lines (a line replaces the default of its key) and the port
  // that a Daemon adds. Rewrites the file.
  void setConfig(std::vector<std::string> lines);
  void addConfig(std::string line);
  // Writes the configuration file: the lines, then "portNo <port>" when
  // the port is not 0.
  void writeConfig(int port = 0);

  // An executable script in the stand-in folder (first on the daemon's
  // PATH), e.g. a "mail" that records what it was given.
  void writeStandIn(std::string_view name, std::string_view script);

  // The daemon's environment: PATH, CONFIGDIR, LOGDIR, SPOOLDIR,
  // PROJECTSDIR, EXPORTDIR, HTTPDIR, BINDIR, TOOLSDIR and pidFile, plus
  // `extra` ("NAME=value"; a later entry replaces an earlier one).
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
  // The same variables set in this process, for tests that run the
  // subsystems in-process.
  void exportEnvironment() const;

 private:
  void makeSimulatedMachine();
  static void linkProgram(const std::string& target, const std::string& link);

  TempDir dir_;
  std::vector<std::string> configLines_;
};

struct DaemonSettings {
  std::vector<std::string> args = {"--fg", "--stdout"};
  std::vector<std::string> env;  // extra "NAME=value" entries
  int firstMoveMillis = -1;      // the real 10 seconds unless set
  bool waitUntilListening = true;
};

// The exit of a program: its status, or 1000 + the signal that killed it.
inline constexpr int kKilledBy = 1000;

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

// Runs a program to its end with the root's environment and `input` on its
// standard input; gives its exit (see kKilledBy) and its output.
struct ProgramResult {
  int status = -1;
  std::string output;
};
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args, const TestRoot& root,
                         std::string_view input = {});

class CommandClient {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error on failure.
  explicit CommandClient(int port);
  ~CommandClient();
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
  void sendRaw(std::string_view bytes);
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

 private:
  bool fill(int millis);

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

  TestRoot root_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace tav::e2e
