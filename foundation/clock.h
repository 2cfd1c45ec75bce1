// Clock is the seam through which every wait and every time reading of the
// system passes (the log's day change, the ten-second first-move wait, the
// one-second polls, the minutes a writer waits for a medium), so tests move
// time instead of waiting. SystemClock is the real one; ManualClock is for
// tests: its sleep advances its time at once.
// Clocks are thread-safe.
#pragma once

#include <atomic>
#include <ctime>

namespace tav {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual time_t now() const = 0;
  virtual void sleepSeconds(int seconds) = 0;
  virtual void sleepMillis(int millis) = 0;

  // The process-wide clock (the real one unless a test installs another).
  static Clock& system();
};

class SystemClock : public Clock {
 public:
  time_t now() const override;
  void sleepSeconds(int seconds) override;
  void sleepMillis(int millis) override;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(time_t start) : millis_(static_cast<long long>(start) * 1000) {}
  time_t now() const override { return static_cast<time_t>(millis_.load() / 1000); }
  void sleepSeconds(int seconds) override { millis_ += 1000LL * seconds; }
  void sleepMillis(int millis) override { millis_ += millis; }
  void set(time_t t) { millis_ = static_cast<long long>(t) * 1000; }
  void advance(time_t seconds) { millis_ += static_cast<long long>(seconds) * 1000; }

 private:
  std::atomic<long long> millis_;
};

// A wait as tests of the daemon shorten it: the environment variable's
// value when it is a number from 0 to `wait`, else `wait`. It can never
// lengthen a wait.
int shortenedWait(const char* variable, int wait);

}  // namespace tav
