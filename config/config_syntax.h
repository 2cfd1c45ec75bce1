// The line syntax of the configuration files: each line a key and a value.
// Pure functions over a text, so the same parser runs from a file, a string
// or a fuzzer. Thread-safe (no state).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tav {

// Lines are read through a buffer of this size, as they always were: a line
// longer than kConfigLineBuffer - 1 bytes is taken as several lines.
inline constexpr size_t kConfigLineBuffer = 1024;

struct ConfigLine {
  int number = 0;  // 1-based; every piece of a split line counts
  std::string_view key;
  std::string_view value;
};

// One piece of text (without its number): nothing for a comment ("#" in the
// first byte only) or for a line without key and value. Leading blanks and
// tabs are skipped; the key ends at a blank, tab, "=" or line feed; every
// blank, tab and "=" after it is skipped; the value runs to the line feed
// with trailing blanks and tabs removed (a carriage return stays).
std::optional<ConfigLine> parseConfigLine(std::string_view piece);

// Splits `text` into pieces of at most kConfigLineBuffer - 1 bytes, each
// ending after a line feed at the latest (a NUL ends the usable part of a
// piece), numbers them and calls `apply` for each one that carries a key or
// a value.
void forEachConfigLine(std::string_view text, const std::function<void(const ConfigLine&)>& apply);

}  // namespace tav
