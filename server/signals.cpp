#include "server/signals.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

int gPipe[2] = {-1, -1};
pid_t gMainThread = 0;

// What the handlers write with; set before any handler or other thread
// exists, read-only afterwards.
struct CrashTarget {
  bool enabled = false;
  bool toStdout = false;
  // The log file, or standard output reopened through /proc: a descriptor
  // of its own can be made non-blocking without touching the log's.
  char path[PATH_MAX] = {};
};
CrashTarget gCrash;
std::atomic<long> gUtcOffset{0};
static_assert(std::atomic<long>::is_always_lock_free, "read inside signal handlers");

// A line built without the C library's formatting (which may allocate).
class LineBuffer {
 public:
  void text(const char* text) {
    while (*text != '\0' && length_ < sizeof line_) line_[length_++] = *text++;
  }
  // At least `width` digits, zero-padded.
  void number(unsigned long value, int width) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < static_cast<int>(sizeof digits));
    for (int i = count; i < width && length_ < sizeof line_; ++i) line_[length_++] = '0';
    while (count > 0 && length_ < sizeof line_) line_[length_++] = digits[--count];
  }
  const char* data() const { return line_; }
  size_t size() const { return length_; }

 private:
  char line_[256];
  size_t length_ = 0;
};

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The log's line "HHMMSS Tnnnnn L1 <text>": the thread shown by its kernel
// id (a Thread's id once it runs). Async-signal-safe: a full pipe or FIFO
// loses the line rather than holding the process.
void writeCrashLine(const char* text) {
  if (!gCrash.enabled) return;
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long seconds = static_cast<long>((now.tv_sec + gUtcOffset.load(std::memory_order_relaxed)) % 86400);
  if (seconds < 0) seconds += 86400;
  LineBuffer line;
  line.number(static_cast<unsigned long>(seconds / 3600), 2);
  line.number(static_cast<unsigned long>(seconds / 60 % 60), 2);
  line.number(static_cast<unsigned long>(seconds % 60), 2);
  line.text(" T");
  line.number(static_cast<unsigned long>(currentThreadId()), 5);
  line.text(" L1 ");
  line.text(text);
  line.text("\n");
  int fd = ::open(gCrash.path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool own = fd >= 0;
  if (!own && gCrash.toStdout) fd = STDOUT_FILENO;
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (own) ::close(fd);
}

void post(char code) {
  // Non-blocking: when the main thread is far behind, the event is
  // already waiting anyway.
  ssize_t ignored = ::write(gPipe[1], &code, 1);
  (void)ignored;
}

void onEvent(int signal) {
  int savedErrno = errno;
  switch (signal) {
    case SIGHUP:
      post('h');
      break;
    case SIGUSR1:
      post('r');
      break;
    case SIGPIPE:
      post('p');
      break;
    case SIGTERM:
      if (currentThreadId() != gMainThread) {
        writeCrashLine("sigTermHandler: not main thread");
        ::_exit(0);
      }
      post('t');
      break;
  }
  errno = savedErrno;
}

void onCrash(int signal) {
  const char* text = signal == SIGSEGV  ? "sigSegvHandler: preparing for termination"
                     : signal == SIGBUS ? "sigBusHandler: preparing for termination"
                                        : "sigAbrtHandler: preparing for termination";
  writeCrashLine(text);
  ::_exit(128 + signal);
}

void installHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  if (::sigaction(signal, &action, nullptr) != 0) throw Exception("cannot install the signal handlers");
}

// The crash handler must run even when the stack itself overflowed.
void installAlternateStack() {
  static std::vector<char> stack(64 * 1024);
  stack_t alternate = {};
  alternate.ss_sp = stack.data();
  alternate.ss_size = stack.size();
  ::sigaltstack(&alternate, nullptr);
}

}  // namespace

void SignalEvents::prepareCrashLine(bool toStdout, const LogSettings& settings) {
  gCrash.enabled = settings.level >= kLogError;
  gCrash.toStdout = toStdout;
  std::string path = toStdout ? "/proc/self/fd/1" : joinPath(stripTrailingSlashes(settings.logDir), "log");
  if (path.size() >= sizeof gCrash.path) path.clear();  // no file then, rather than another one
  std::memcpy(gCrash.path, path.c_str(), path.size() + 1);
  refreshLocalTime();
}

void SignalEvents::refreshLocalTime() {
  time_t now = ::time(nullptr);
  struct tm local = {};
  if (::localtime_r(&now, &local) != nullptr) gUtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

void SignalEvents::install() {
  gMainThread = currentThreadId();
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("cannot install the signal handlers");
  installAlternateStack();
  installHandler(SIGHUP, &onEvent, SA_RESTART);
  installHandler(SIGUSR1, &onEvent, SA_RESTART);
  installHandler(SIGPIPE, &onEvent, SA_RESTART);
  installHandler(SIGTERM, &onEvent, SA_RESTART);
  // A second fault inside the handler takes the default action.
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT}) installHandler(signal, &onCrash, SA_RESETHAND | SA_ONSTACK);
}

int SignalEvents::fd() { return gPipe[0]; }

SignalEvent SignalEvents::take() {
  char code;
  ssize_t n;
  do {
    n = ::read(gPipe[0], &code, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return SignalEvent::kNone;
  switch (code) {
    case 'h':
      return SignalEvent::kReopenLog;
    case 'r':
      return SignalEvent::kReloadConfig;
    case 'p':
      return SignalEvent::kBrokenPipe;
    case 't':
      return SignalEvent::kTerminate;
  }
  return SignalEvent::kNone;
}

MainThreadSignalsOnly::MainThreadSignalsOnly() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

MainThreadSignalsOnly::~MainThreadSignalsOnly() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tav
