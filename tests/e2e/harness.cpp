/*
 * Runs the daemon as a child process for a test and talks to it over loopback TCP. A Daemon writes
 * its port into the root's configuration, spawns the program and polls until it is ready; its
 * destructor stops it and searches its output for sanitizer reports. A CommandClient owns one
 * socket and a buffer shared by its line and byte reads, so bytes received beyond one read are
 * kept for the next. Calls that read several times turn their time limit into one deadline. In
 * DaemonTest, startDaemon has to come before enteredClient, which needs the daemon's port.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tav::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 if the directory cannot be opened, as with the /proc entry of a process that is gone,
// so that this differs from an empty directory.
int countEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int count = 0;
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed before the return, so the port is not reserved for the caller.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Looks the port up in the kernel's table of IPv4 sockets instead of connecting, so the daemon
// does not see an extra client.
bool portListening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    // State 0A is a listening socket. The port follows the colon in hexadecimal: 1F90 stands for
    // 8080.
    if (colon != std::string::npos && state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

std::optional<std::string> sanitizerReport(std::string_view output) {
  // What each sanitizer prints at the start of a report; UBSan's checks
  // print "file:line:column: runtime error: ..." and go on.
  static const char* const kMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer:",
                                         "ERROR: ThreadSanitizer", "runtime error: ",
                                         "SUMMARY: UndefinedBehaviorSanitizer"};
  // npos is the largest size_t, so a marker that is not found never wins the minimum, and the
  // earliest one found does.
  size_t first = std::string_view::npos;
  for (const char* marker : kMarkers) first = std::min(first, output.find(marker));
  if (first == std::string_view::npos) return std::nullopt;
  // Widens the match to its whole line, so that the file and position UBSan prints before its
  // marker are in the result too.
  size_t start = output.rfind('\n', first);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = output.find('\n', first);
  return std::string(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// ---- Daemon ----

Daemon::Daemon(TestRoot& root, DaemonSettings settings) : root_(root), settings_(std::move(settings)) {
  // A negative value leaves the variable unset, and the daemon keeps its own first-move wait.
  if (settings_.firstMoveMillis >= 0)
    settings_.env.push_back("TAVserverFirstMoveMillis=" + std::to_string(settings_.firstMoveMillis));
  // The count runs through the whole test process, so two daemons in the same root write to
  // different output files.
  static int started = 0;
  outputPath_ = root_.path() + "/daemon-" + std::to_string(++started) + ".out";
  // The free port may be taken again before the daemon binds it; a daemon
  // that does not listen in time is replaced by one on another port.
  for (int attempt = 1;; ++attempt) {
    port_ = freeLoopbackPort();
    root_.writeConfig(port_);
    start();
    // The caller then has to wait for the daemon itself; there is no second attempt on another
    // port either.
    if (!settings_.waitUntilListening) return;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Listening begins before the reload; tests start once the accept loop
    // runs (its level-5 line), with the writers detected and the signal
    // handlers in place.
    auto ready = [&] {
      // The line is in the output or in the log file, depending on whether the daemon was given
      // --stdout, so both are searched.
      const char* line = "waiting for request...";
      return listening() && (output().find(line) != std::string::npos ||
                             readFile(root_.logDir() + "/log").find(line) != std::string::npos);
    };
    while (Clock::now() < deadline && running() && !ready())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ready()) return;
    // This must be read before stop(), after which the daemon has ended in either case.
    bool died = !running();
    stop(SIGKILL);
    if (died || attempt == 3) throw std::runtime_error("the daemon did not come up:\n" + output());
    // With the old result still set, running() would report the next daemon as ended at once.
    result_.reset();
  }
}

Daemon::~Daemon() {
  // The daemon is stopped before its output is searched, because a leak report is printed only
  // when the process exits.
  if (pid_ > 0 && !result_) stop(SIGTERM);
  // A race, a memory error, a leak or undefined behaviour the daemon ran
  // into fails the test that made it.
  if (std::optional<std::string> report = sanitizerReport(output())) ADD_FAILURE() << "sanitizer report: " << *report;
  // This comes after the sanitizer check, so a report found there also brings out the full output.
  if (::testing::Test::HasFailure()) std::cerr << "---- daemon output ----\n" << output() << "----\n";
}

void Daemon::start() {
  pid_ = test::spawnProgram(buildProgram("TAVserver"), settings_.args, root_.environment(settings_.env), outputPath_, -1);
}

// Changes the limit of the daemon while it runs. Soft and hard limit are both set; descriptors
// that are already open stay open, and only new ones are refused.
void Daemon::limitDescriptors(int limit) {
  struct rlimit descriptors = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::prlimit(pid_, RLIMIT_NOFILE, &descriptors, nullptr) != 0)
    throw std::runtime_error(std::string("prlimit failed: ") + std::strerror(errno));
}

// An ended child can be collected by waitpid only once, so its status is kept in result_ and later
// calls answer from there.
bool Daemon::running() {
  if (result_) return false;
  int status;
  pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) result_ = test::exitOf(status);
  return !result_;
}

// Empty if the daemon is still running when the time is up. With 0 ms it still checks once.
std::optional<int> Daemon::waitForExit(int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return result_;
}

// A daemon that has already ended gets no signal, since its pid may be in use again; its stored
// status is returned. Otherwise it has 20 seconds to end before SIGKILL follows, and -1 means that
// no status could be collected even then.
int Daemon::stop(int signal) {
  if (!running()) return *result_;
  ::kill(pid_, signal);
  if (!waitForExit(20000)) {
    ::kill(pid_, SIGKILL);
    waitForExit(20000);
  }
  return result_.value_or(-1);
}

bool Daemon::listening() const { return portListening(port_); }

std::string Daemon::output() const { return readFile(outputPath_); }

// The text is looked for before the clock, so even a limit of 0 ms searches the output once.
bool Daemon::waitForOutput(std::string_view text, int millis) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Daemon::threadCount() const {
  int count = countEntries("/proc/" + std::to_string(pid_) + "/task");
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer starts a helper thread of its own together with the
  // daemon's first thread; it is none of the daemon's threads.
  if (count > 1) --count;
#endif
  return count;
}

// The directory is opened by the test's process, so the descriptor used for counting is not in the
// count.
int Daemon::descriptorCount() const { return countEntries("/proc/" + std::to_string(pid_) + "/fd"); }

// The kernel lists children under the thread that started them, so the lists of all the daemon's
// threads are added up.
int Daemon::childCount() const {
  std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return -1;
  int count = 0;
  while (struct dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream children(readFile(tasks + "/" + entry->d_name + "/children"));
    for (pid_t child; children >> child;) ++count;
  }
  ::closedir(d);
  return count;
}

// ---- CommandClient ----

bool isFinalReply(std::string_view line) { return line.starts_with("OK ") || line.starts_with("ERR "); }

// Never negative, because poll takes a negative timeout as a wait without end.
int millisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The caller owns the returned descriptor. If from is given, the socket is bound to that address
// first, with port 0 so that the kernel picks the source port. Each failure closes the socket
// before it throws.
int connectLoopback(int port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && !from.empty()) {
    struct sockaddr_in source = {};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot connect from " + from);
    }
  }
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

CommandClient::CommandClient(int port, const std::string& from) : fd_(connectLoopback(port, from)) {}

CommandClient::~CommandClient() { close(); }

// The source is left with -1, so its destructor does not close the socket that has moved here.
CommandClient::CommandClient(CommandClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      ended_(other.ended_),
      greeting_(std::move(other.greeting_)) {}

CommandClient& CommandClient::operator=(CommandClient&& other) noexcept {
  // On self-assignment, close() would drop the very connection that is to be kept.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    ended_ = other.ended_;
    greeting_ = std::move(other.greeting_);
  }
  return *this;
}

// May be called repeatedly, as the descriptor is reset to -1. Bytes already in the buffer can
// still be read afterwards.
void CommandClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ends the sending side only: the daemon sees the end of its input while its replies can still be
// read.
void CommandClient::shutdownOutput() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void CommandClient::abort() {
  if (fd_ < 0) return;
  // With lingering on and a time of zero, close() resets the connection instead of ending it in
  // the normal way.
  struct linger hard = {1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

void CommandClient::setReceiveBuffer(int bytes) {
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void CommandClient::enter(int millis) {
  sendRaw("TAVP\n");
  awaitGreeting(millis);
}

// Drops an earlier greeting and collects lines up to and including the final OK or ERR. It throws
// if the time runs out or the connection ends first.
void CommandClient::awaitGreeting(int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  greeting_.clear();
  while (std::optional<std::string> line = readLine(millisLeft(deadline))) {
    greeting_.push_back(*line);
    if (isFinalReply(*line)) return;
  }
  throw std::runtime_error("no greeting");
}

void CommandClient::send(std::string_view line) { sendRaw(std::string(line) + "\n"); }

void CommandClient::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the daemon into an error instead of a SIGPIPE that would kill the test; the error is not
    // reported here and shows when a reply is missing.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Makes one read of up to 4096 bytes. False means that the time ran out or the connection ended;
// only the latter sets ended_, which closedByServer() uses to tell them apart.
bool CommandClient::fill(int millis) {
  if (ended_ || fd_ < 0) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  if (::poll(&p, 1, millis) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

// The line feed is removed. An unfinished line stays in the buffer when the time runs out, so a
// later call can complete it.
std::optional<std::string> CommandClient::readLine(int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    size_t feed = buffer_.find('\n');
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      return line;
    }
    if (!fill(millisLeft(deadline))) return std::nullopt;
  }
}

// Returns fewer bytes than asked for if the time runs out or the connection ends, so callers have
// to check the size or the content.
std::string CommandClient::readBytes(size_t count, int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (buffer_.size() < count && fill(millisLeft(deadline))) {
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, bytes.size());
  return bytes;
}

std::vector<std::string> CommandClient::command(std::string_view line, int millis) {
  send(line);
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  std::vector<std::string> lines;
  while (std::optional<std::string> next = readLine(millisLeft(deadline))) {
    lines.push_back(*next);
    if (isFinalReply(*next)) return lines;
  }
  // The empty last line marks a missing final reply. It also keeps the vector from being empty,
  // which reply() relies on when it takes the last element.
  lines.push_back("");
  return lines;
}

std::string CommandClient::reply(std::string_view line, int millis) { return command(line, millis).back(); }

// Whatever still arrives is thrown away, including bytes buffered before the call, so expected
// replies must be read first.
bool CommandClient::closedByServer(int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (!ended_) {
    buffer_.clear();
    if (!fill(millisLeft(deadline)) && !ended_) return false;
  }
  return true;
}

// ---- DaemonTest ----

void DaemonTest::startDaemon(DaemonSettings settings) { daemon_ = std::make_unique<Daemon>(root_, std::move(settings)); }

CommandClient DaemonTest::enteredClient(int protocolLevel) {
  CommandClient client(daemon_->port());
  client.enter();
  // The answer is read here, so that it is not taken for the reply to the test's first command. A
  // level of 0 or less sends nothing.
  if (protocolLevel > 0) client.reply("setProtocol " + std::to_string(protocolLevel));
  return client;
}

std::string DaemonTest::tavsim(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--dir=" + root_.simDir()};
  all.insert(all.end(), args.begin(), args.end());
  ProgramResult result = runProgram(buildProgram("tavsim"), all, root_);
  // A failure is recorded but does not end the test, and the output is returned all the same.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

}  // namespace tav::e2e
