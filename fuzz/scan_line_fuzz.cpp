// scanLine: the pattern is the input before the first NUL, the line the
// input after it; without a NUL the whole input is a line under each of the
// line rules' real patterns. Checked: never more numbers than the pattern
// asks for, and nothing written past them.

#include <string>

#include "process/process_scan.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::ScannedValues;
using tav::fuzz::require;

int conversions(std::string_view pattern) {
  int count = 0;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (pattern[i + 1] == 'd' || pattern[i + 1] == 'x') ++count;
    ++i;  // "%%" and the conversions take two bytes
  }
  return count;
}

void check(std::string_view line, std::string_view pattern) {
  ScannedValues values = tav::scanLine(line, pattern);
  require(values.count >= 0 && values.count <= ScannedValues::kMax, "count within the value slots");
  require(values.count <= conversions(pattern), "no more numbers than conversions");
  for (int i = values.count; i < ScannedValues::kMax; ++i) require(values.value[i] == 0, "unread slots stay 0");
  ScannedValues again = tav::scanLine(line, pattern);
  require(again.count == values.count, "scanning is pure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string_view kPatterns[] = {
      "Blocks total: %d Blocks current: %d Blocks remaining: %d",
      "CDB: %x",
      "Mode Sense Data %x %x %x",
      "Sense Code: %x Qual %x",
      "Track %d: %d of %d MB written (fifo %d",
      "Wrote %d of %d MB (Buffers %d",
      "%d DATA %d",
  };
  std::string_view text = tav::fuzz::asText(data, size);
  if (text.find('\0') != std::string_view::npos) {
    auto [pattern, line] = tav::fuzz::splitAtNul(text);
    check(line, pattern);
  } else {
    for (std::string_view pattern : kPatterns) check(text, pattern);
  }
  return 0;
}
