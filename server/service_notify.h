// ServiceNotifier tells a supervising service manager (systemd, through
// sd_notify) how the daemon is doing: ready once the port listens, reloading
// while the configuration is reread, and a one-line status with the writers
// and the open command connections and jobs, sent again whenever it changes (looked
// at every few seconds). Without NOTIFY_SOCKET in the environment it does
// nothing. Main thread only, except reloaded(), which any thread may call.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tav {

class Services;

// What the status line shows of one writer.
struct WriterSummary {
  int state = 0;        // a WriterStateCode
  int percentage = 0;   // of the current step
  int queueLength = 0;  // connections waiting for it
};

// What the status line shows of the job list: the jobs that have not ended,
// and how many of them still wait (for a writer or a medium).
struct JobsSummary {
  int open = 0;
  int waiting = 0;
};

// "N command connection(s); 2 jobs open (1 waiting); writer 1 writing 37%
// (2 waiting); writer 2 free" (the jobs only while there are any), or
// "...; no writer" before the writers are known.
std::string serviceStatusText(int openConnections, JobsSummary jobs, const std::vector<WriterSummary>& writers);

class ServiceNotifier {
 public:
  static constexpr std::chrono::milliseconds kStatusInterval{3000};

  explicit ServiceNotifier(Services& services);

  bool active() const { return active_; }
  // READY=1 with the first status.
  void ready();
  // RELOADING=1, and READY=1 once the reload is over (or pending).
  void reloading();
  void reloaded();
  // Sends the status when it changed and the interval is over.
  void refreshIfDue();
  // How long poll() may wait before refreshIfDue() is due; -1 for ever.
  int millisToNextRefresh() const;

 private:
  std::string currentStatus() const;
  void send(const std::string& message);

  Services& services_;
  const bool active_;
  std::string lastStatus_;
  std::chrono::steady_clock::time_point nextRefresh_;
};

}  // namespace tav
