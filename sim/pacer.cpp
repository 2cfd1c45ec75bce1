/*
 * Turns simulated seconds into sleeps: time owed is divided by the speed-up and slept once it
 * reaches 5 ms.
 */
#include "sim/pacer.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace tav::sim {

void Pacer::simulated(double seconds) {
  owed_ += seconds / speedup_;
  if (owed_ < 0.005) return;
  double due = owed_;
  owed_ = 0;
  wait(due);
}

void Pacer::wait(double seconds) {
  if (!(seconds > 0)) return;
  timespec left;
  left.tv_sec = static_cast<time_t>(seconds);
  left.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // An interrupted nanosleep stores the remainder in `left`, so a signal does not shorten the
  // wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tav::sim
