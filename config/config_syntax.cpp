/*
 * Cuts a text into numbered pieces, splits each into key and value and hands those with content to
 * a callback. Key and value are views into the caller's text, so they must not outlive it.
 */
#include "config/config_syntax.h"

namespace tav {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::optional<ConfigLine> parseConfigLine(std::string_view piece) {
  if (!piece.empty() && piece.front() == '#') return std::nullopt;
  size_t end = piece.find('\n');
  if (end != std::string_view::npos) piece = piece.substr(0, end);

  size_t i = 0;
  while (i < piece.size() && isBlank(piece[i])) ++i;
  size_t keyStart = i;
  while (i < piece.size() && !isBlank(piece[i]) && piece[i] != '=') ++i;
  std::string_view key = piece.substr(keyStart, i - keyStart);
  while (i < piece.size() && (isBlank(piece[i]) || piece[i] == '=')) ++i;
  std::string_view value = piece.substr(i);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);

  // "=1" has no key but is still returned, so the callback must expect an empty key.
  if (key.empty() && value.empty()) return std::nullopt;
  return ConfigLine{0, key, value};
}

void forEachConfigLine(std::string_view text, const std::function<void(const ConfigLine&)>& apply) {
  int number = 0;
  while (!text.empty()) {
    size_t length = std::min(text.size(), kConfigLineBuffer - 1);
    size_t lineFeed = text.substr(0, length).find('\n');
    // The line feed belongs to its piece, so a further round does not count it again. Without one
    // in the first 1023 bytes, the rest becomes the next number.
    if (lineFeed != std::string_view::npos) length = lineFeed + 1;
    std::string_view piece = text.substr(0, length);
    text.remove_prefix(length);
    ++number;
    // The lines were C texts: whatever follows a NUL byte was never seen.
    piece = piece.substr(0, piece.find('\0'));
    if (std::optional<ConfigLine> line = parseConfigLine(piece)) {
      line->number = number;
      apply(*line);
    }
  }
}

}  // namespace tav
