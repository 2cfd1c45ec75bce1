// scanLine reads numbers out of a tool's output line the way sscanf does for
// the patterns of the line rules: literal characters must match from the
// first byte of the line, a blank in the pattern matches any run of white
// space (also none), "%d" and "%x" skip white space and read a signed
// decimal or hexadecimal number (with an optional 0x), "%%" is a percent
// sign. Reading stops at the first mismatch. Unlike sscanf it is defined
// for every input: numbers beyond int are clamped. Pure; any thread.
#pragma once

#include <string_view>

namespace tav {

struct ScannedValues {
  static constexpr int kMax = 4;
  int count = 0;  // numbers read before the first mismatch
  int value[kMax] = {};
};

ScannedValues scanLine(std::string_view line, std::string_view pattern);

}  // namespace tav
