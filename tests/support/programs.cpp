/*
 * Finds and runs other programs for the tests. runProgram builds on spawnProgram, gives the
 * program exactly the environment passed in, collects both outputs in one temporary file and
 * returns once the program itself ends. runCaptured forks instead, adds to the test's own
 * environment and reads the two outputs apart through pipes, so it returns only after every
 * process holding them has closed them.
 */
#include "tests/support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/files.h"

namespace tav::test {

namespace {

// The pointers lead into the strings, which must outlive the result and stay unchanged; the null
// at the end is what exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads both pipes until both are closed.
void drain(int out, int err, CapturedRun& run) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors and leaves revents 0. POLLHUP is read as well, since data
      // may remain after the writer has gone; the end is known only when read gives 0.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

// Folds a wait status into one number: the exit code as it is, a signal number added to kKilledBy,
// and -1 for neither.
int exitOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kKilledBy + WTERMSIG(status);
  return -1;
}

std::string buildDirectory() {
  if (const char* dir = std::getenv("TAV_BUILD_DIR")) return dir;
  char self[4096];
  // readlink writes no closing zero, hence the length n. Two names are then cut off:
  // /x/build/tests/t gives /x/build.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "build";
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/'));
}

std::string buildProgram(std::string_view name) { return buildDirectory() + "/bin/" + std::string(name); }

std::string installedTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/usr/bin:/bin" start runs 0, 9, 14; 14 exceeds the length 13 and ends the search.
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/" + name;
}

pid_t spawnProgram(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
                   const std::string& outputPath, int inputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output is appended, and descriptor 2 becomes a copy of 1, so both streams land in the file in
  // the order written. Descriptors from 3 up are closed last, after inputFd has been copied to 0.
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  args.insert(args.begin(), path);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not promise to set errno.
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  return pid;
}

namespace {

// A program may end without reading its input (a refusal before the
// prompt): the write then fails with EPIPE instead of killing the test.
// SIGPIPE is held back on this thread only, and one it raised is taken.
void writeIgnoringAClosedReader(int fd, std::string_view input) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t written = ::write(fd, input.data(), input.size());
  if (written < 0 && errno == EPIPE) {
    // Takes the pending SIGPIPE without waiting; left pending, it would strike as soon as the old
    // mask returns.
    struct timespec none = {0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::string_view input) {
  // The output goes to a file, not a pipe: a child the program leaves
  // running must not keep the test waiting for the end of the output.
  const char* base = std::getenv("TMPDIR");
  std::string outputPath = std::string(base && *base ? base : "/tmp") + "/tav-program-XXXXXX";
  int outputFd = ::mkstemp(outputPath.data());
  if (outputFd < 0) throw std::runtime_error("mkstemp failed");
  ::close(outputFd);
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the program, which otherwise would never see its
  // input end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = spawnProgram(path, args, env, outputPath, pipeFds[0]);
  ::close(pipeFds[0]);
  writeIgnoringAClosedReader(pipeFds[1], input);
  ::close(pipeFds[1]);
  int status = waitFor(pid);
  // Read only after the program has ended, so its output is complete.
  ProgramResult result{exitOf(status), readFile(outputPath)};
  ::unlink(outputPath.c_str());
  return result;
}

CapturedRun runCaptured(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                        const std::string& cwd) {
  CapturedRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // Runs in the child, so the test's own environment stays as it was. putenv keeps the pointer,
    // and the strings live until exec.
    for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Drained before waiting: a child blocked on a full pipe would never exit. The parent's write
  // ends had to be closed first, or the pipes would never report their end.
  drain(out[0], err[0], run);
  ::close(out[0]);
  ::close(err[0]);
  int raw = waitFor(pid);
  // Follows the shell's convention: a program killed by signal 9 gives 128 + 9 = 137.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace tav::test
