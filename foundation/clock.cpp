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
  static SystemClock clock;
  return clock;
}

}  // namespace tav
