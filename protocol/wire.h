// The wire rules for every line the server sends on a command connection:
// one line per call, ending with exactly one line feed, and the text limits
// of final replies and notifications. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tav {

// Bytes a reply's text is formatted into.
inline constexpr size_t kFinalTextLimit = 8191;
inline constexpr size_t kNotifyTextLimit = 4095;

// The line as sent: the prefix, the text up to its first line feed (the
// rest is dropped), and one line feed.
std::string wireLine(std::string_view prefix, std::string_view text);

// The text before the first line feed (what the log records of a line).
std::string_view firstLine(std::string_view text);

}  // namespace tav
