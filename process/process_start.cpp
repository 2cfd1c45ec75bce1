// Process::start: the fork and the child's side of it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "process/process.h"
#include "process/child_launcher.h"
#include "process/child_watch.h"
#include "foundation/exception.h"
#include "foundation/files.h"

extern char** environ;

namespace tav {

namespace {

constexpr size_t kMaxPidDigits = 24;

// Everything the child needs, made before fork: the child of a threaded
// server may not allocate or take locks, so between fork and exec it only
// makes system calls on what lies ready here.
struct ChildPlan {
  int input = -1;   // becomes descriptor 0
  int output = -1;  // becomes descriptor 1
  int error = -1;   // becomes descriptor 2
  int pipeEnds[6] = {-1, -1, -1, -1, -1, -1};
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* directory = nullptr;  // none: stay where the server is
  char* tracePath = nullptr;        // prefix ready, the pid is written behind it
  size_t tracePrefixLength = 0;
};

void traceMark(int trace, char step) {
  if (trace < 0) return;
  char text[2] = {step, '\n'};
  ssize_t ignored = ::write(trace, text, sizeof text);
  (void)ignored;
}

void writeDecimal(char* out, long value) {
  char digits[kMaxPidDigits];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < static_cast<int>(kMaxPidDigits) - 1);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// A pipe end that happens to be 0, 1 or 2 (the server's own standard
// descriptors were closed) would be overwritten by another dup2 first.
int aboveStandard(int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

[[noreturn]] void runChild(const ChildPlan& plan) {
  // A thread's blocked signals and the server's ignored SIGPIPE would be
  // inherited through exec; a tool must be stoppable and die of a broken pipe.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, nullptr);

  int trace = -1;
  if (plan.tracePath != nullptr) {
    writeDecimal(plan.tracePath + plan.tracePrefixLength, static_cast<long>(::getpid()));
    trace = ::open(plan.tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  traceMark(trace, '1');

  int input = aboveStandard(plan.input);
  int output = aboveStandard(plan.output);
  int error = aboveStandard(plan.error);
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(error, 2);
  traceMark(trace, '2');

  for (int fd : plan.pipeEnds) {
    if (fd > 2) ::close(fd);
  }
  for (int fd : {input, output, error}) {
    if (fd > 2) ::close(fd);
  }
  // Whatever another part of the server opened without close-on-exec stays
  // out of the tool as well.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  traceMark(trace, '3');

  if (plan.directory != nullptr && ::chdir(plan.directory) != 0) ::_exit(Process::kCannotEnterDirectory);
  traceMark(trace, '4');
  ::execve(plan.program, plan.argv, plan.envp);
  traceMark(trace, '5');
  if (trace >= 0) ::close(trace);
  ::_exit(Process::kCannotExecute);
}

bool makePipe(int& readEnd, int& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd = ends[0];
  writeEnd = ends[1];
  return true;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void Process::start(const std::string& workingDirectory, bool separateErrorOutput) {
  if (startCalled_) throw Exception("Process already started");
  startCalled_ = true;
  // The messages name the pipes as the server sees the data flow.
  if (inputRead_ < 0 && !makePipe(inputRead_, inputWrite_)) throw Exception("outPipe failed");
  if (!makePipe(outputRead_, outputWrite_)) throw Exception("inPipe failed");
  if (separateErrorOutput && !makePipe(errorRead_, errorWrite_)) throw Exception("errPipe failed");

  LogSettings settings = services_.log->settings();
  std::vector<char> tracePath;
  ChildPlan plan;
  if (settings.debugTopics.find("Process::start") != std::string::npos && !settings.logDir.empty()) {
    std::string prefix = joinPath(stripTrailingSlashes(settings.logDir), "childs") + "/";
    mkdirs(prefix);
    tracePath.assign(prefix.begin(), prefix.end());
    tracePath.resize(prefix.size() + kMaxPidDigits, '\0');
    plan.tracePath = tracePath.data();
    plan.tracePrefixLength = prefix.size();
  }
  std::vector<char*> argv = pointersTo(args_);
  std::vector<char*> envp;
  if (environment_) envp = pointersTo(*environment_);
  plan.input = inputRead_;
  plan.output = outputWrite_;
  plan.error = separateErrorOutput ? errorWrite_ : outputWrite_;
  int ends[6] = {inputRead_, inputWrite_, outputRead_, outputWrite_, errorRead_, errorWrite_};
  std::copy(std::begin(ends), std::end(ends), std::begin(plan.pipeEnds));
  plan.program = args_[0].c_str();
  plan.argv = argv.data();
  plan.envp = environment_ ? envp.data() : environ;
  plan.directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

  pid_t child = launchChild([](const void* argument) { runChild(*static_cast<const ChildPlan*>(argument)); }, &plan);
  if (child < 0) throw Exception("fork failed");

  pid_ = child;
  if (ChildWatch* watch = currentChildWatch()) watch->childStarted(pid_);
  services_.log->debugf("Process", "start() %s %d", path().c_str(), static_cast<int>(pid_));
  closeDescriptor(inputRead_);
  closeDescriptor(outputWrite_);
  closeDescriptor(errorWrite_);
  readerFd_ = separateErrorOutput ? errorRead_ : outputRead_;
  reader_ = std::make_unique<OutputLineReader>(readerFd_, *services_.clock, services_.waitSliceMillis);
}

}  // namespace tav
