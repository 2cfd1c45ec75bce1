/*
 * Runs a program as a forked child and hands its standard output to the caller through a pipe. The
 * constructor forks and execs, read() drains the pipe, and wait() reaps the process and remembers
 * its status. The destructor relies on that status to tell whether a process is still left to
 * kill.
 */
#include "sim/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/exception.h"

namespace tav::sim {

Child::Child(const std::vector<std::string>& args, const std::vector<int>& keepOpen, bool quiet) {
  int fds[2];
  // With both ends close-on-exec, the program keeps just the copy that dup2() puts on descriptor
  // 1.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Exception::format("pipe failed: %s", std::strerror(errno));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw Exception::format("fork failed: %s", std::strerror(errno));
  }
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
    }
    for (int fd : keepOpen) ::fcntl(fd, F_SETFD, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The write end is closed in the parent by now; left open, it would keep read() from ever
  // reporting the end.
  out_ = fds[0];
}

Child::~Child() {
  if (out_ >= 0) ::close(out_);
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

ssize_t Child::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(out_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int Child::wait() {
  if (status_ >= 0) return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return status_ = 255;
  }
  // An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

std::string captureOutput(const std::vector<std::string>& args, int& status, const std::vector<int>& keepOpen) {
  Child child(args, keepOpen, true);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = child.read(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  // The pipe is drained before waiting, because a child blocked on a full pipe would never exit.
  status = child.wait();
  return out;
}

}  // namespace tav::sim
