/*
 * Parses strict decimal numbers and key=value words; a text that does not fit gives an empty
 * optional, and the caller picks the message.
 */
#include "rootgate/arguments.h"

namespace tav {

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) {
  // Ten digits reach at most 9999999999, far below the uint64_t limit, so the loop cannot
  // overflow.
  constexpr size_t kMaxDigits = 10;
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::string> valueOf(std::string_view argument, std::string_view key) {
  if (argument.size() <= key.size() || argument.substr(0, key.size()) != key ||
      argument[key.size()] != '=') {
    return std::nullopt;
  }
  return std::string(argument.substr(key.size() + 1));
}

}  // namespace tav
