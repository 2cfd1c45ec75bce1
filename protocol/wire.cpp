/*
 * Cuts text at its first line feed and frames it as one line, so text with several lines cannot
 * become several replies.
 */
#include "protocol/wire.h"

namespace tav {

// Without a line feed, find returns npos and substr keeps the whole text.
std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string wireLine(std::string_view prefix, std::string_view text) {
  std::string line;
  std::string_view first = firstLine(text);
  line.reserve(prefix.size() + first.size() + 1);
  line.append(prefix).append(first).push_back('\n');
  return line;
}

}  // namespace tav
