/*
 * Reads numbers out of a tool's line by a small scanf-like pattern. scanLine walks the pattern
 * while a Cursor moves through the line, and the first mismatch ends the scan with the values
 * found so far, so callers judge a match by the count.
 */
#include "process/process_scan.h"

#include <climits>
#include <optional>

namespace tav {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // Digits too high for the base are refused here, so "a" ends a decimal number but continues a
  // hexadecimal one.
  return v < base ? v : -1;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ >= text_.size(); }
  // Gives a zero byte past the end, so looking ahead needs no bounds check.
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void skip(size_t n = 1) { pos_ += n; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) skip();
  }

  // A number as %d (base 10) or %x (base 16) reads it.
  std::optional<int> number(int base) {
    skipSpace();
    size_t start = pos_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      skip();
    }
    // The prefix is skipped only when a hex digit follows: "0x3A" gives 58, while "0xg" reads as 0
    // and stops at the "x".
    if (base == 16 && peek() == '0' && (peek(1) == 'x' || peek(1) == 'X') && digitValue(peek(2), 16) >= 0) {
      skip(2);
    }
    long long value = 0;
    bool any = false;
    for (int d; (d = digitValue(peek(), base)) >= 0; skip()) {
      any = true;
      // Stops adding before the value could overflow but still consumes the remaining digits; by
      // then it is far beyond int and gets clamped below.
      if (value <= LLONG_MAX / 16) value = value * base + d;
    }
    if (!any) {
      pos_ = start;
      return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

ScannedValues scanLine(std::string_view line, std::string_view pattern) {
  ScannedValues result;
  Cursor in(line);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (isSpace(p)) {
      in.skipSpace();
      continue;
    }
    if (p == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'd' || pattern[i + 1] == 'x')) {
      std::optional<int> n = in.number(pattern[i + 1] == 'd' ? 10 : 16);
      // A full result ends the scan before anything is written past the array.
      if (!n || result.count == ScannedValues::kMax) break;
      result.value[result.count++] = *n;
      ++i;
      continue;
    }
    // "%%" steps to its second sign, which is then matched as a literal.
    if (p == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') ++i;
    if (in.atEnd() || in.peek() != p) break;
    in.skip();
  }
  return result;
}

}  // namespace tav
