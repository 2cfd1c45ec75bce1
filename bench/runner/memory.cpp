/*
 * Takes readings of another process from its text files under /proc. Each reading opens the file
 * afresh, and a process that cannot be read gives -1. MemorySampler repeats the resident-size
 * reading on a thread and keeps the largest, and stop adds a last one after the join.
 */
#include "bench/runner/memory.h"

#include <chrono>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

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

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks itself:
  // utime and stime are the 12th and 13th of them.
  size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  long user = -1, system = -1;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// thread_ is declared last in the class, so running_ and peak_ are set before the lambda reads
// them.
MemorySampler::MemorySampler(pid_t pid, int periodMillis)
    : pid_(pid), periodMillis_(periodMillis), thread_([this] {
        while (running_) {
          long now = statusKiB(pid_);
          if (now > peak_) peak_ = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(periodMillis_));
        }
      }) {}

MemorySampler::~MemorySampler() { stop(); }

// Can be called again, as the destructor does: a finished join is skipped. The last reading
// catches growth since the latest sample.
long MemorySampler::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  long last = statusKiB(pid_);
  if (last > peak_) peak_ = last;
  return peak_;
}

}  // namespace tav::bench
