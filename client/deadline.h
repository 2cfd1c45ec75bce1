// Waits of the client end at a deadline on the steady clock; what is left
// of it is handed to poll and the next read. Header-only; any thread.
#pragma once

#include <chrono>

namespace tav::client {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, 0 once it has passed.
inline int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace tav::client
