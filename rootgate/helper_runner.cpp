/*
 * Runs a helper program as a child process and gathers what it prints, and sets up the directories
 * and installed copies such runs need. runHelper makes three pipes and forks; the child wires them
 * to its standard streams and executes the helper, while the parent writes the input, reads both
 * outputs until they end or time runs out, then reaps the child. A failed fork or a timeout is
 * reported to the current test.
 */
#include "rootgate/helper_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tav::testing {

namespace {

constexpr auto kRunLimit = std::chrono::seconds(20);

// There is no destructor: runHelper closes the parent's ends by hand. Close-on-exec keeps the
// spare ends out of the helper.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
};

[[noreturn]] void execChild(const HelperCall& call, const Pipe& in, const Pipe& out, const Pipe& err) {
  // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive execve while the
  // originals go. A leftover in.write would keep the helper from ever seeing its input end.
  dup2(in.read, 0);
  dup2(out.write, 1);
  dup2(err.write, 2);
  if (call.uid) {
    // Groups go first: after setuid to an ordinary user the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(call.gid) != 0 || setuid(*call.uid) != 0) _exit(126);
  }
  std::vector<char*> argv{const_cast<char*>(call.program.c_str())};
  for (const std::string& a : call.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : call.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(call.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;  // the helper stopped reading: its refusal is the result
    done += static_cast<size_t>(n);
  }
}

// Reads both outputs until each ends or the time limit passes.
bool collect(int outFd, int errFd, HelperRun& run) {
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The wait shrinks towards one deadline shared by both streams, so a helper that prints slowly
    // cannot extend it.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // End of output or a read error; poll skips negative descriptors, so the other stream goes
        // on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

HelperRun runHelper(const HelperCall& call) {
  // Without this, a helper that exits before reading its input would kill the test process; now
  // the write just fails.
  signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err;
  HelperRun run;
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  if (pid == 0) execChild(call, in, out, err);
  close(in.read);
  // While the parent holds a write end, read never reports the end of output and collect would run
  // into the time limit.
  close(out.write);
  close(err.write);
  writeAll(in.write, call.input);
  if (!call.keepInputOpen) close(in.write);
  bool complete = collect(out.read, err.read, run);
  if (!complete) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << call.program << " did not finish in time";
  }
  if (call.keepInputOpen) close(in.write);
  close(out.read);
  close(err.read);
  int status = 0;
  waitpid(pid, &status, 0);
  // A helper killed by SIGKILL, signal 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string builtHelper(const std::string& name) {
  const char* dir = getenv("TAV_BUILD_DIR");
  return std::string(dir ? dir : "build") + "/bin/" + name;
}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/tav-rootgate.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp below " + base);
  path_ = pattern;
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;  // a test that failed half-way may leave odd entries; remove what we can
  std::filesystem::remove_all(path_, ignored);
}

std::string installCopy(const TempDir& dir, const std::string& name, bool setUserId) {
  std::string copy = dir / name;
  std::filesystem::copy_file(builtHelper(name), copy, std::filesystem::copy_options::overwrite_existing);
  // Owner before mode: changing the owner of an executable clears its set-user-id bit.
  if (setUserId && chown(copy.c_str(), 0, 0) != 0) throw std::runtime_error("chown " + copy);
  chmod(copy.c_str(), setUserId ? 04755 : 0755);
  return copy;
}

bool setUserIdWorksIn(const TempDir& dir) {
  if (geteuid() != 0) return false;
  struct statvfs fs;
  if (statvfs(dir.path().c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID)) return false;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A value of 1 means execve ignores set-user-id bits. A status file without this line counts
    // as no restriction.
    if (line.rfind("NoNewPrivs:", 0) == 0) return line.find('1') == std::string::npos;
  }
  return true;
}

uid_t nobodyUid() {
  passwd* entry = getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

gid_t nobodyGid() {
  passwd* entry = getpwnam("nobody");
  return entry ? entry->pw_gid : 65534;
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tav::testing
