// Memory of a running process as the kernel accounts it (/proc/PID/status),
// read once or sampled by a thread of its own while a figure runs, so the
// peak between two moments is seen and not only the value at the end.
// A MemorySampler is started and stopped by one thread; its thread only
// reads /proc.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace tav::bench {

// VmRSS (or another "Key:" of the status file) in KiB; -1 when unreadable.
long statusKiB(pid_t pid, const std::string& key = "VmRSS:");
// The number of threads of the process; -1 when unreadable.
long threadCount(pid_t pid);
// CPU seconds (user and system) the process used so far, its ended
// threads included; -1 when unreadable.
double cpuSeconds(pid_t pid);

class MemorySampler {
 public:
  // Samples every `periodMillis` until destroyed or stopped.
  explicit MemorySampler(pid_t pid, int periodMillis = 20);
  ~MemorySampler();
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;

  // Ends the sampling; the largest RSS seen, in KiB.
  long stop();

 private:
  pid_t pid_;
  int periodMillis_;
  std::atomic<bool> running_{true};
  std::atomic<long> peak_{-1};
  std::thread thread_;
};

}  // namespace tav::bench
