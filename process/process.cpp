/*
 * Drives one child process from argument list to exit result. Output passes through the line
 * reader in readLine, which copies each line to the chosen log before handing it on. The pid and
 * the stored result together form the state: a child counts as running while it has a pid and the
 * result is still -1. Stopping and destruction rely on that test, and getResult is the one place
 * that reaps the child and reports it to the launcher and the thread's watch.
 */
#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "process/child_launcher.h"
#include "process/child_watch.h"

namespace tav {

namespace {

constexpr int kOwnLogFileAbove = 9;  // log levels above it give each tool run its own file
constexpr int kOutputLevel = 5;
constexpr int kCommandLineLevel = 4;

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// Signals are moved above the exit statuses 0-255: SIGKILL (9) gives 1009, which no exiting
// program can return.
int processResultOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 1000 + WTERMSIG(waitStatus);
  if (WIFSTOPPED(waitStatus)) return 257;
  return 256;
}

bool createCancelFile(const std::string& path) {
  // O_EXCL makes an existing name an error, even a dangling symbolic link; errno is left for the
  // caller to report.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Resetting to -1 makes a repeated close harmless; the number may by then belong to another open
// file.
void Process::closeDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Process::Process(std::string path, ProcessServices services) : services_(services) {
  args_.push_back(std::move(path));
}

Process::~Process() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so no zombie stays and the launcher's count goes down.
    getResult();
  }
  services_.log->debugf("Process", "~Process() %s %d result = %d", path().c_str(), static_cast<int>(pid_),
                        result_);
  copyFile_.reset();
  closeReader();
  for (int* fd : {&inputRead_, &inputWrite_, &outputRead_, &outputWrite_, &errorRead_, &errorWrite_}) {
    closeDescriptor(*fd);
  }
}

void Process::addArg(std::string_view text) {
  // The path is counted too, which leaves room for 254 arguments.
  if (args_.size() >= static_cast<size_t>(kMaxArgs)) throw Exception("Process::addArg: to many args");
  args_.emplace_back(text.substr(0, kMaxArgLength));
}

void Process::addArgf(const char* fmt, ...) {
  if (args_.size() >= static_cast<size_t>(kMaxArgs)) throw Exception("Process::addArg: to many args");
  va_list values;
  va_start(values, fmt);
  std::string text = formatText(kMaxArgLength, fmt, values);
  va_end(values);
  args_.push_back(std::move(text));
}

void Process::addArgs(std::string_view words) {
  size_t position = 0;
  while (position < words.size()) {
    // " -v  dev=1 " gives "-v" and "dev=1"; the trailing blank finds no further start and ends the
    // loop.
    size_t start = words.find_first_not_of(" \t", position);
    if (start == std::string_view::npos) break;
    size_t end = words.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = words.size();
    addArg(words.substr(start, end - start));
    position = end;
  }
}

void Process::setLogFile(const std::string& path) {
  copyFile_.reset();
  copy_ = CopyTarget::mainLog;
  if (path.empty() || services_.log->settings().level <= kOwnLogFileAbove) return;
  mkdirs(path);
  // The "e" closes the file on exec, so programs executed meanwhile do not inherit it.
  if (FILE* file = std::fopen(path.c_str(), "we")) {
    copyFile_.reset(file);
    copy_ = CopyTarget::file;
  }
}

void Process::logCommandLine() const {
  Log& log = *services_.log;
  log.log(kCommandLineLevel, "Process: \"" + path() + "\"");
  for (size_t i = 1; i < args_.size(); ++i) {
    // One blank less from 10 on keeps the colons aligned.
    std::string line = i < 10 ? "       " : "      ";
    line += std::to_string(i) + ": \"" + args_[i] + "\"";
    log.log(kCommandLineLevel, line);
  }
}

void Process::setInput(int fd) {
  closeDescriptor(inputRead_);
  inputRead_ = fd;
}

void Process::setEnvironment(std::vector<std::string> environment) { environment_ = std::move(environment); }

std::optional<std::string_view> Process::readLine(int timeoutSeconds) {
  if (!reader_) return std::nullopt;
  std::optional<std::string_view> line = reader_->readLine(timeoutSeconds);
  if (line) copyLine(*line);
  return line;
}

void Process::copyLine(std::string_view line) {
  if (copy_ == CopyTarget::file) {
    std::fwrite(line.data(), 1, line.size(), copyFile_.get());
    std::fputc('\n', copyFile_.get());
    std::fflush(copyFile_.get());
  } else if (copy_ == CopyTarget::mainLog) {
    // Pid 123 gives "S00123 ".
    std::string text = formatText(32, "S%05d ", static_cast<int>(pid_));
    text += line;
    services_.log->log(kOutputLevel, text);
  }
}

bool Process::hasLine() const { return reader_ && reader_->hasLine(); }

ssize_t Process::writeInput(const void* bytes, size_t count) {
  setNonBlocking(inputWrite_);
  return ::write(inputWrite_, bytes, count);
}

ssize_t Process::readOutput(void* buffer, size_t count) {
  setNonBlocking(outputRead_);
  return ::read(outputRead_, buffer, count);
}

void Process::waitIO() {
  // poll skips a negative descriptor, so one closed side is fine, but with both closed it would
  // wait forever.
  if (outputRead_ < 0 && inputWrite_ < 0) return;
  pollfd watched[2] = {{outputRead_, POLLIN, 0}, {inputWrite_, POLLOUT, 0}};
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
}

void Process::closeInput() { closeDescriptor(inputWrite_); }

int Process::run() {
  start();
  closeInput();
  // The call is virtual, so a subclass examines these lines as well.
  while (readLine(0)) {
  }
  return getResult();
}

void Process::closeReader() {
  reader_.reset();
  if (readerFd_ >= 0) {
    // The descriptor the lines did not come from stays open.
    if (readerFd_ == outputRead_) closeDescriptor(outputRead_);
    if (readerFd_ == errorRead_) closeDescriptor(errorRead_);
    readerFd_ = -1;
  }
}

int Process::getResult() {
  services_.log->debugf("Process", "getResult() %d %d", static_cast<int>(pid_), result_);
  if (pid_ <= 0 || result_ != -1) return result_;
  // With the read end closed, a child still writing gets a broken pipe instead of blocking on a
  // full one while we wait for it.
  closeReader();
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // A failed wait also stores a result, so running() turns false and the pid is not signalled
  // again.
  result_ = waited == pid_ ? processResultOf(status) : 256;
  // Only after the wait: the launcher thread may end at count zero, and its end would kill a child
  // still alive.
  childReaped();
  if (ChildWatch* watch = currentChildWatch()) watch->childEnded(pid_);
  return result_;
}

int Process::terminate() {
  if (!running()) return result_;
  ::kill(pid_, SIGTERM);
  return getResult();
}

void Process::cancel() {
  if (!running()) return;
  Log& log = *services_.log;
  int pid = static_cast<int>(pid_);
  log.logf(kOutputLevel, "kill %d", pid);
  int sent = ::kill(pid_, SIGTERM);
  // Saved at once, because the logging below may change errno.
  int error = errno;
  log.logf(kOutputLevel, "kill %d = %d", pid, sent);
  if (sent == 0) return;
  log.logf(kOutputLevel, "kill %d %s", error, std::strerror(error));
  std::string cancelFile = formatText(64, "/tmp/TAVcancel-%d", pid);
  if (!createCancelFile(cancelFile)) {
    error = errno;
    log.logf(kOutputLevel, "cannot create %s: %s", cancelFile.c_str(), std::strerror(error));
  }
}

}  // namespace tav
