#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + prefix + ": " + std::strerror(errno));
    }
  }
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

int exitOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kKilledBy + WTERMSIG(status);
  return -1;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Spawns the program with the environment; standard input from `inputFd`
// (or /dev/null), output and error to the file.
pid_t spawn(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
            const std::string& outputPath, int inputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  args.insert(args.begin(), path);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  return pid;
}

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

std::vector<std::string> withEntry(std::vector<std::string> env, const std::string& entry) {
  std::string name = entry.substr(0, entry.find('=') + 1);
  for (std::string& existing : env) {
    if (existing.starts_with(name)) {
      existing = entry;
      return env;
    }
  }
  env.push_back(entry);
  return env;
}

}  // namespace

// ---- Files ----

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) ::nftw(path_.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

void writeFile(const std::string& path, std::string_view text, mode_t mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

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

bool portListening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    if (colon != std::string::npos && state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

std::string buildDirectory() {
  if (const char* dir = std::getenv("TAV_BUILD_DIR")) return dir;
  // Tests live in <build>/tests, benchmarks in <build>/bin.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "build";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/'));
}

std::string buildProgram(std::string_view name) { return buildDirectory() + "/bin/" + std::string(name); }

// ---- TestRoot ----

TestRoot::TestRoot() : dir_("tav-e2e") {
  for (const std::string& dir : {logDir(), spoolDir(), projectsDir(), exportDir(), httpDir(), toolsDir(),
                                 standInDir(), configDir()})
    makeDirectories(dir);
  const struct passwd* user = ::getpwuid(::geteuid());
  const struct group* group = ::getgrgid(::getegid());
  if (!user || !group) throw std::runtime_error("the current user or group has no name");
  writeFile(configFile() + "-root", std::string("user ") + user->pw_name + "\ngroup " + group->gr_name + "\n");
  writeFile(accountsFile(), "", 0600);
  writeConfig();
  makeSimulatedMachine();
}

std::vector<std::string> TestRoot::defaultConfig() {
  // The reload checks the tools and detects the writers: the daemon runs on
  // the simulated machine. No verifier is built yet, so verification is off.
  return {"logLevel 5", "simulation on", "verify 0"};
}

void TestRoot::makeSimulatedMachine() {
  // The programs of this build stand in the stand-in folder (BINDIR), so a
  // test can replace any of them by writing a stand-in of the same name.
  for (const char* program : {"cdrecord-dummy", "cdrdao-dummy", "growisofs-dummy", "dvd+rw-format-dummy",
                              "setScheduler", "REVuvodAzaz"})
    linkProgram(buildProgram(program), standInDir() + "/" + program);
  // The tools the server always runs from its own copies.
  linkProgram(buildProgram("mkisofs-dummy"), toolsDir() + "/mkisofs");
  linkProgram(buildProgram("readcd-dummy"), toolsDir() + "/readcd");
  ProgramResult made = runProgram(buildProgram("tavsim"), {"--dir=" + simDir(), "create", "--speedup=1000"}, *this);
  if (made.status != 0) throw std::runtime_error("tavsim create failed: " + made.output);
}

void TestRoot::linkProgram(const std::string& target, const std::string& link) {
  ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0)
    throw std::runtime_error("cannot link " + link + " to " + target);
}

void TestRoot::setConfig(std::vector<std::string> lines) {
  configLines_ = std::move(lines);
  writeConfig();
}

void TestRoot::addConfig(std::string line) {
  configLines_.push_back(std::move(line));
  writeConfig();
}

void TestRoot::writeConfig(int port) {
  // A test's line replaces the default line of the same key.
  auto keyOf = [](const std::string& line) { return line.substr(0, line.find_first_of(" \t=")); };
  std::string text;
  for (const std::string& line : defaultConfig()) {
    bool replaced = false;
    for (const std::string& own : configLines_) replaced = replaced || strcasecmp(keyOf(own).c_str(), keyOf(line).c_str()) == 0;
    if (!replaced) text += line + "\n";
  }
  for (const std::string& line : configLines_) text += line + "\n";
  if (port != 0) text += "portNo " + std::to_string(port) + "\n";
  writeFile(configFile(), text);
}

void TestRoot::writeStandIn(std::string_view name, std::string_view script) {
  // Never write through a link to one of the build's programs.
  std::string path = standInDir() + "/" + std::string(name);
  ::unlink(path.c_str());
  writeFile(path, script, 0755);
}

std::vector<std::string> TestRoot::environment(const std::vector<std::string>& extra) const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "PATH=" + standInDir() + ":" + (path ? path : "/usr/bin:/bin"),
      "CONFIGDIR=" + configDir(),
      "LOGDIR=" + logDir(),
      "SPOOLDIR=" + spoolDir(),
      "PROJECTSDIR=" + projectsDir(),
      "EXPORTDIR=" + exportDir(),
      "HTTPDIR=" + httpDir(),
      "BINDIR=" + standInDir(),
      "TOOLSDIR=" + toolsDir(),
      "pidFile=" + pidFile(),
      "TAVSIM_DIR=" + simDir(),
  };
  for (const std::string& entry : extra) env = withEntry(std::move(env), entry);
  return env;
}

void TestRoot::exportEnvironment() const {
  for (const std::string& entry : environment()) {
    size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

// ---- Daemon ----

Daemon::Daemon(TestRoot& root, DaemonSettings settings) : root_(root), settings_(std::move(settings)) {
  if (settings_.firstMoveMillis >= 0)
    settings_.env.push_back("TAVserverFirstMoveMillis=" + std::to_string(settings_.firstMoveMillis));
  static int started = 0;
  outputPath_ = root_.path() + "/daemon-" + std::to_string(++started) + ".out";
  // The free port may be taken again before the daemon binds it; a daemon
  // that does not listen in time is replaced by one on another port.
  for (int attempt = 1;; ++attempt) {
    port_ = freeLoopbackPort();
    root_.writeConfig(port_);
    start();
    if (!settings_.waitUntilListening) return;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Listening begins before the reload; tests start once the accept loop
    // runs (its level-5 line), with the writers detected and the signal
    // handlers in place.
    auto ready = [&] {
      const char* line = "waiting for request...";
      return listening() && (output().find(line) != std::string::npos ||
                             readFile(root_.logDir() + "/log").find(line) != std::string::npos);
    };
    while (Clock::now() < deadline && running() && !ready())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ready()) return;
    bool died = !running();
    stop(SIGKILL);
    if (died || attempt == 3) throw std::runtime_error("the daemon did not come up:\n" + output());
    result_.reset();
  }
}

Daemon::~Daemon() {
  if (pid_ > 0 && !result_) stop(SIGTERM);
  // A race the daemon's threads ran into fails the test that made it.
  if (output().find("WARNING: ThreadSanitizer:") != std::string::npos) ADD_FAILURE() << "ThreadSanitizer reports";
  if (::testing::Test::HasFailure()) std::cerr << "---- daemon output ----\n" << output() << "----\n";
}

void Daemon::start() {
  pid_ = spawn(buildProgram("TAVserver"), settings_.args, root_.environment(settings_.env), outputPath_, -1);
}

void Daemon::limitDescriptors(int limit) {
  struct rlimit descriptors = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::prlimit(pid_, RLIMIT_NOFILE, &descriptors, nullptr) != 0)
    throw std::runtime_error(std::string("prlimit failed: ") + std::strerror(errno));
}

bool Daemon::running() {
  if (result_) return false;
  int status;
  pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) result_ = exitOf(status);
  return !result_;
}

std::optional<int> Daemon::waitForExit(int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return result_;
}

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

int Daemon::descriptorCount() const { return countEntries("/proc/" + std::to_string(pid_) + "/fd"); }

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

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args, const TestRoot& root,
                         std::string_view input) {
  static int runs = 0;
  std::string outputPath = root.path() + "/program-" + std::to_string(++runs) + ".out";
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = spawn(path, args, root.environment(), outputPath, pipeFds[0]);
  ::close(pipeFds[0]);
  ssize_t ignored = ::write(pipeFds[1], input.data(), input.size());
  (void)ignored;
  ::close(pipeFds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {exitOf(status), readFile(outputPath)};
}

// ---- CommandClient ----

bool isFinalReply(std::string_view line) { return line.starts_with("OK ") || line.starts_with("ERR "); }

CommandClient::CommandClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

CommandClient::~CommandClient() { close(); }

CommandClient::CommandClient(CommandClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      ended_(other.ended_),
      greeting_(std::move(other.greeting_)) {}

CommandClient& CommandClient::operator=(CommandClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    ended_ = other.ended_;
    greeting_ = std::move(other.greeting_);
  }
  return *this;
}

void CommandClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CommandClient::shutdownOutput() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void CommandClient::abort() {
  if (fd_ < 0) return;
  struct linger hard = {1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

void CommandClient::enter(int millis) {
  sendRaw("TAVP\n");
  awaitGreeting(millis);
}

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
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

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
  lines.push_back("");
  return lines;
}

std::string CommandClient::reply(std::string_view line, int millis) { return command(line, millis).back(); }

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
  if (protocolLevel > 0) client.reply("setProtocol " + std::to_string(protocolLevel));
  return client;
}

}  // namespace tav::e2e
