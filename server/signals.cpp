#include "server/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

int gPipe[2] = {-1, -1};
pthread_t gMainThread;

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
    case SIGPIPE:
      post('p');
      break;
    case SIGTERM:
      if (!pthread_equal(pthread_self(), gMainThread)) {
        Log::instance().log(kLogError, "sigTermHandler: not main thread");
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
  Log::instance().log(kLogError, text);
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

void SignalEvents::install() {
  gMainThread = pthread_self();
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("cannot install the signal handlers");
  installAlternateStack();
  installHandler(SIGHUP, &onEvent, SA_RESTART);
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
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

MainThreadSignalsOnly::~MainThreadSignalsOnly() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tav
