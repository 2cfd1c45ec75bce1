// Polls a condition that another thread or process makes true: true as
// soon as it holds, false when it still does not after `millis`. For the
// test's thread; it sleeps 20 ms between looks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tav::test {

inline bool eventually(const std::function<bool()>& condition, int millis = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tav::test
