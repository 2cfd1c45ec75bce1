#include "sim/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/control.h"

namespace tav::sim::testing {

namespace {

void drain(int out, int err, RunResult& r) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd) {
  RunResult r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  drain(out[0], err[0], r);
  ::close(out[0]);
  ::close(err[0]);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

std::string builtProgram(const std::string& name) {
  const char* dir = std::getenv("TAV_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/" + name;
}

TempMachine::TempMachine(const std::vector<std::string>& kinds, int speedup) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavsim-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = buffer.data();
  dir_ = root_ + "/machine";
  createMachine(dir_, kinds, speedup);
  ::setenv(kMachineDirVariable, dir_.c_str(), 1);
  ::unsetenv(kSpeedupVariable);
}

TempMachine::~TempMachine() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

DriveState TempMachine::state(int drive) const {
  Machine m(dir_);
  return m.store(findDrive(m, std::to_string(drive))).read();
}

std::string TempMachine::scratch(const std::string& name) const {
  std::string path = root_ + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

std::string TempMachine::makeIso(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const {
  std::string source = scratch(name + ".src");
  for (auto& [file, contents] : files) {
    std::filesystem::create_directories(std::filesystem::path(source + "/" + file).parent_path());
    std::ofstream(source + "/" + file, std::ios::binary) << contents;
  }
  std::string image = root_ + "/" + name + ".iso";
  RunResult r = run({"genisoimage", "-quiet", "-R", "-o", image, source});
  EXPECT_EQ(r.status, 0) << r.err;
  return image;
}

void TempMachine::tavsim(const std::vector<std::string>& args) const {
  std::vector<std::string> full{builtProgram("tavsim"), "--dir=" + dir_};
  full.insert(full.end(), args.begin(), args.end());
  RunResult r = run(full);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string isoFile(const std::string& image, const std::string& path, long sessionStart) {
  std::vector<std::string> args{"isoinfo", "-R", "-i", image, "-x", path};
  if (sessionStart >= 0) args.insert(args.end(), {"-T", std::to_string(sessionStart)});
  return run(args).out;
}

}  // namespace tav::sim::testing
