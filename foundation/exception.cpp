/*
 * Expands printf formats into strings of bounded length; the variadic functions hand their
 * arguments to the va_list overload, which does the cutting.
 */
#include "foundation/exception.h"

#include <cstdio>
#include <vector>

namespace tav {

std::string formatText(size_t limit, const char* fmt, va_list args) {
  std::vector<char> buffer(limit + 1);
  int n = vsnprintf(buffer.data(), buffer.size(), fmt, args);
  if (n < 0) return std::string();
  // vsnprintf returns the length of the uncut text, which may exceed the buffer, hence the
  // minimum.
  return std::string(buffer.data(), std::min<size_t>(static_cast<size_t>(n), limit));
}

std::string formatText(size_t limit, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatText(limit, fmt, args);
  va_end(args);
  return text;
}

Exception Exception::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatText(4096, fmt, args);
  va_end(args);
  return Exception(std::move(text));
}

}  // namespace tav
