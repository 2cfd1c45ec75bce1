#include "audio/decoder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "foundation/exception.h"

namespace tav {

namespace {

constexpr size_t kErrorReadSize = 4096;
constexpr size_t kMaxErrorLine = 4096;
constexpr int kToolOutputLevel = 5;
constexpr int kFailureLevel = 3;
constexpr int kExitPollMillis = 10;
constexpr int kOutputPipeSize = 1 << 20;  // when the kernel has no process descriptors
// Output is taken in batches of about this size: a decoder writes a few KB
// at a time, and waking for each piece costs more than the piece.
constexpr int kOutputBatch = 64 * 1024;
// A batch is awaited in naps this long, at most this many, far less than
// a decoder needs to fill the output pipe (1 MiB).
constexpr int kBatchNapMillis = 1;
constexpr int kMaxBatchNaps = 4;

using SteadyClock = std::chrono::steady_clock;

// A tool that has closed its input must not take the server down with
// SIGPIPE: the signal is held back on this thread around the write, and
// one that became pending is taken away again.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~PipeSignalHold() {
    struct timespec none = {0, 0};
    if (broken_) {
      while (sigtimedwait(&pipeOnly_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void noteBroken() { broken_ = true; }

 private:
  sigset_t pipeOnly_;
  sigset_t previous_;
  bool broken_ = false;
};

// True when the child has exited; it is not reaped, so that its Process
// still collects the result.
bool hasExited(pid_t pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int openProcessDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Rounded up, so that a wait lasts at least until the deadline.
int millisUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// What a tool prints on its error output, cut into lines for the log.
struct Decoder::ErrorOutput {
  std::string pending;
  bool ended = false;
};

Decoder::Decoder(const std::vector<DecoderCommand>& commands, const DecoderOptions& options)
    : options_(options), errors_(commands.size()) {
  for (const DecoderCommand& command : commands) {
    auto tool = std::make_unique<Process>(command.path, options_.process);
    for (const std::string& arg : command.args) tool->addArg(arg);
    tool->addArgs(command.words);
    tool->setEnvironment(options_.environment);
    if (!tools_.empty()) {
      int previousOutput = ::fcntl(tools_.back()->outputDescriptor(), F_DUPFD_CLOEXEC, 3);
      if (previousOutput < 0) throw Exception("outPipe failed");
      tool->setInput(previousOutput);
    }
    tool->logCommandLine();
    // Stored before start, so that a failed start is cleaned up as well.
    tools_.push_back(std::move(tool));
    tools_.back()->start({}, true);
  }
  prepareDataPipes();
}

// The data pipes are only ever used without blocking, so their mode is set
// once. A larger output pipe lets the decoder run ahead while a block is
// being stored; the kernel's default stays when it refuses. The input pipe
// keeps its size: what it holds counts as forwarded, and a decoder that
// gives up must still be seen doing so while the upload is being read.
void Decoder::prepareDataPipes() {
  for (int fd : {tools_.front()->inputDescriptor(), tools_.back()->outputDescriptor()}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  int outputSize = ::fcntl(tools_.back()->outputDescriptor(), F_SETPIPE_SZ, kOutputPipeSize);
  if (outputSize < 0) outputSize = ::fcntl(tools_.back()->outputDescriptor(), F_GETPIPE_SZ);
  // Never wait for more than a quarter of the pipe: the decoder must not
  // find it full while the batch is awaited.
  outputBatch_ = std::clamp(outputSize / 4, 1, kOutputBatch);
}

Decoder::~Decoder() { stop(); }

Decoder::Ready Decoder::wait(bool wantInput, int timeoutMillis) {
  std::vector<pollfd> watched;
  std::vector<size_t> errorTools;
  if (wantInput && inputOpen()) watched.push_back({tools_.front()->inputDescriptor(), POLLOUT, 0});
  size_t outputAt = watched.size();
  if (!outputEnded_) watched.push_back({tools_.back()->outputDescriptor(), POLLIN, 0});
  size_t errorsAt = watched.size();
  for (size_t i = 0; i < tools_.size(); ++i) {
    if (errors_[i].ended || tools_[i]->errorDescriptor() < 0) continue;
    errorTools.push_back(i);
    watched.push_back({tools_[i]->errorDescriptor(), POLLIN, 0});
  }
  Ready ready;
  if (watched.empty() || !pollOnce(watched, timeoutMillis)) return ready;
  ready.input = outputAt > 0 && watched[0].revents != 0;
  ready.output = !outputEnded_ && watched[outputAt].revents != 0;
  for (size_t e = 0; e < errorTools.size(); ++e) {
    if (watched[errorsAt + e].revents != 0) logErrors(errorTools[e]);
  }
  if (timeoutMillis != 0 && ready.output && !ready.input && !(watched[outputAt].revents & (POLLHUP | POLLERR)))
    ready.input = awaitBatch(outputAt > 0);
  return ready;
}

// Only while there is nothing else to do: input that can be forwarded
// ends the wait at once, so the decoder is never kept waiting for it.
bool Decoder::awaitBatch(bool wantInput) {
  int output = tools_.back()->outputDescriptor();
  for (int nap = 0; nap < kMaxBatchNaps; ++nap) {
    int available = 0;
    if (::ioctl(output, FIONREAD, &available) != 0 || available >= outputBatch_) return false;
    std::vector<pollfd> watched = {{output, 0, 0}};
    if (wantInput) watched.push_back({tools_.front()->inputDescriptor(), POLLOUT, 0});
    // The output is watched for its end only.
    pollOnce(watched, kBatchNapMillis);
    if (watched[0].revents & (POLLHUP | POLLERR)) return false;
    if (wantInput && watched[1].revents != 0) return true;
  }
  return false;
}

bool Decoder::pollOnce(std::vector<pollfd>& watched, int timeoutMillis) {
  int n;
  while ((n = ::poll(watched.data(), watched.size(), timeoutMillis)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

ssize_t Decoder::writeInput(const char* bytes, size_t count) {
  PipeSignalHold hold;
  ssize_t n = ::write(tools_.front()->inputDescriptor(), bytes, count);
  if (n < 0 && errno == EPIPE) hold.noteBroken();
  return n;
}

ssize_t Decoder::readOutput(char* buffer, size_t count) {
  ssize_t n = ::read(tools_.back()->outputDescriptor(), buffer, count);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) outputEnded_ = true;
  return n;
}

bool Decoder::inputOpen() const { return tools_.front()->inputDescriptor() >= 0; }

void Decoder::closeInput() { tools_.front()->closeInput(); }

void Decoder::logErrors(size_t index) {
  ErrorOutput& error = errors_[index];
  char bytes[kErrorReadSize];
  ssize_t n;
  do {
    n = ::read(tools_[index]->errorDescriptor(), bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    error.ended = true;
    if (!error.pending.empty()) logErrorLine(index, error.pending);
    error.pending.clear();
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    char c = bytes[i];
    // ogg123 starts its lines with carriage returns; they end nothing here.
    if (c == '\n' || error.pending.size() >= kMaxErrorLine) {
      if (!error.pending.empty()) logErrorLine(index, error.pending);
      error.pending.clear();
      if (c == '\n') continue;
    }
    if (c != '\r') error.pending += c;
  }
}

void Decoder::logErrorLine(size_t index, const std::string& line) {
  std::string text = formatText(32, "S%05d ", static_cast<int>(tools_[index]->pid()));
  text += line;
  options_.process.log->log(kToolOutputLevel, text);
}

void Decoder::drainErrors() {
  for (size_t i = 0; i < tools_.size(); ++i) {
    while (!errors_[i].ended && tools_[i]->errorDescriptor() >= 0) {
      std::vector<pollfd> watched = {{tools_[i]->errorDescriptor(), POLLIN, 0}};
      if (!pollOnce(watched, 0)) break;
      logErrors(i);
    }
  }
}

bool Decoder::awaitExit(const std::vector<size_t>& indexes, int millis) {
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(millis);
  std::vector<int> processDescriptors;
  for (size_t i : indexes) processDescriptors.push_back(openProcessDescriptor(tools_[i]->pid()));
  bool allExited = false;
  for (;;) {
    allExited = true;
    for (size_t i : indexes) allExited = allExited && hasExited(tools_[i]->pid());
    int left = millisUntil(deadline);
    if (allExited || left == 0) break;
    std::vector<pollfd> watched;
    bool everyDescriptor = true;
    for (int fd : processDescriptors) {
      if (fd >= 0) watched.push_back({fd, POLLIN, 0});
      everyDescriptor = everyDescriptor && fd >= 0;
    }
    size_t outputAt = watched.size();
    if (!outputEnded_) watched.push_back({tools_.back()->outputDescriptor(), POLLIN, 0});
    // A tool stuck on a full error pipe would never end.
    for (size_t i = 0; i < tools_.size(); ++i) {
      if (!errors_[i].ended && tools_[i]->errorDescriptor() >= 0)
        watched.push_back({tools_[i]->errorDescriptor(), POLLIN, 0});
    }
    pollOnce(watched, everyDescriptor ? left : std::min(left, kExitPollMillis));
    // A tool that is being stopped may still be writing; what it writes
    // is no longer wanted.
    if (!outputEnded_ && watched[outputAt].revents != 0) {
      char discarded[kErrorReadSize];
      readOutput(discarded, sizeof discarded);
    }
    drainErrors();
  }
  for (int fd : processDescriptors) {
    if (fd >= 0) ::close(fd);
  }
  drainErrors();
  return allExited;
}

std::string Decoder::finish() {
  std::string failure;
  std::vector<size_t> indexes;
  for (size_t i = tools_.size(); i-- > 0;) indexes.push_back(i);
  // The last tool first: when it failed, the others may be stuck on a pipe
  // nobody reads, and waiting for them tells nothing more.
  for (size_t i : indexes) {
    Process& tool = *tools_[i];
    if (!tool.running()) continue;
    if (!awaitExit({i}, options_.stopGraceMillis)) {
      failure = tool.path() + " did not end";
      break;
    }
    int result = tool.getResult();
    if (result != 0) {
      failure = formatText(1100, "%s ended with result %d", tool.path().c_str(), result);
      break;
    }
  }
  if (!failure.empty()) options_.process.log->log(kFailureLevel, "audio decoder: " + failure);
  return failure;
}

std::vector<pid_t> Decoder::pids() const {
  std::vector<pid_t> pids;
  for (const auto& tool : tools_) pids.push_back(tool->pid());
  return pids;
}

void Decoder::stop() {
  if (tools_.empty()) return;
  closeInput();
  std::vector<size_t> running;
  for (size_t i = 0; i < tools_.size(); ++i) {
    if (!tools_[i]->running()) continue;
    ::kill(tools_[i]->pid(), SIGTERM);
    running.push_back(i);
  }
  if (running.empty()) return;
  awaitExit(running, options_.stopGraceMillis);
  for (size_t i : running) {
    // One that ignored SIGTERM is killed and reaped by its Process.
    if (hasExited(tools_[i]->pid())) tools_[i]->getResult();
  }
}

}  // namespace tav
