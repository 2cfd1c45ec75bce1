// The daemon's signal handling. The handlers do almost nothing themselves:
// SIGHUP, SIGUSR1, SIGPIPE and SIGTERM on the main thread become one byte in
// a pipe that the accept loop reads, so the log is reopened, the
// configuration reloaded and the daemon ends outside the handler; SIGTERM on another thread and the crash signals
// (SIGSEGV, SIGBUS, SIGABRT) write their log line and end the process at
// once, a crash with status 128 + signal so that a supervisor sees it.
// Those handlers may interrupt a thread inside the log or inside malloc,
// so they call neither: they format the line into a buffer of their own
// and write it straight to the log's file, opened without waiting, with
// what prepareCrashLine() set aside.
// prepareCrashLine() and install() run once on the main thread before other
// threads exist; the rest is for that thread too.
#pragma once

#include <signal.h>

namespace tav {

struct LogSettings;

enum class SignalEvent { kNone, kReopenLog, kReloadConfig, kBrokenPipe, kTerminate };

class SignalEvents {
 public:
  // Where the handlers' own lines go: the log's file as Log::open made it
  // from these settings, or standard output; nowhere when the log level
  // drops level-1 lines.
  static void prepareCrashLine(bool toStdout, const LogSettings& settings);
  // The handlers cannot ask for the local time; the accept loop keeps
  // their offset from UTC current (summer time).
  static void refreshLocalTime();
  // Remembers the calling thread as the main thread and installs the
  // handlers. Throws "cannot install the signal handlers".
  static void install();
  // Read end of the event pipe (readable when an event waits).
  static int fd();
  // The next event, kNone when none waits. Never blocks.
  static SignalEvent take();
};

// Blocks SIGTERM, SIGHUP and SIGUSR1 on the calling thread while it lives: threads
// started meanwhile inherit the mask, so those signals always reach the
// main thread.
class MainThreadSignalsOnly {
 public:
  MainThreadSignalsOnly();
  ~MainThreadSignalsOnly();
  MainThreadSignalsOnly(const MainThreadSignalsOnly&) = delete;
  MainThreadSignalsOnly& operator=(const MainThreadSignalsOnly&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tav
