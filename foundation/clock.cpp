#include "foundation/clock.h"

#include <cstdlib>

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

int shortenedWait(const char* variable, int wait) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return wait;
  char* end = nullptr;
  long shorter = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && shorter >= 0 && shorter <= wait ? static_cast<int>(shorter) : wait;
}

}  // namespace tav
