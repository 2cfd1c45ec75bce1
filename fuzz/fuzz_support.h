// Small helpers the fuzz targets share: an invariant check that stops the
// run where libFuzzer (or the seed replay) records the input, the splitting
// of one fuzzer input into the pieces a parser takes, and the ".." rule.
// Header-only; each target runs on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "foundation/exception.h"

namespace tav::fuzz {

// Aborts with the broken invariant: libFuzzer saves the input as a crash,
// the replay writes it next to its test.
inline void require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
  std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first NUL and the text after it (empty without one).
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {text, {}};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

// The store's and the protocol's path checks share one rule: refuse the
// path exactly when ".." is a whole component, with the one message.
template <class PathCheck>
void requireDotDotRule(std::string_view path, PathCheck check) {
  bool dotDot = path == ".." || path.starts_with("../") || path.ends_with("/..") ||
                path.find("/../") != std::string_view::npos;
  bool refused = false;
  try {
    check(path);
  } catch (const Exception& e) {
    require(e.message() == "file name contains /../", "the path check says why");
    refused = true;
  }
  require(refused == dotDot, "refused exactly when .. is a component");
}

// A hash of the input that seeds choices the input does not spell out (the
// chunk sizes of a read), so that every input replays the same way.
inline uint64_t inputHash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in 0..bound-1; bound must be above 0.
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }

 private:
  uint64_t state_;
};

}  // namespace tav::fuzz
