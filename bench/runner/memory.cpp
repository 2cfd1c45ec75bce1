#include "bench/runner/memory.h"

#include <chrono>
#include <fstream>

namespace tav::bench {

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long value = -1;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

long threadCount(pid_t pid) { return statusKiB(pid, "Threads:"); }

MemorySampler::MemorySampler(pid_t pid, int periodMillis)
    : pid_(pid), periodMillis_(periodMillis), thread_([this] {
        while (running_) {
          long now = statusKiB(pid_);
          if (now > peak_) peak_ = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(periodMillis_));
        }
      }) {}

MemorySampler::~MemorySampler() { stop(); }

long MemorySampler::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  long last = statusKiB(pid_);
  if (last > peak_) peak_ = last;
  return peak_;
}

}  // namespace tav::bench
