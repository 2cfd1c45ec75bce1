#include "foundation/clock.h"

#include <chrono>
#include <thread>

namespace tav {

time_t SystemClock::now() const { return ::time(nullptr); }

void SystemClock::sleepSeconds(int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void SystemClock::sleepMillis(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

Clock& Clock::system() {
  // Never destroyed: detached threads may still wait on it while the
  // process runs its exit-time destructors.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

}  // namespace tav
