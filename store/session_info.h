// The info file "TAVserver.info" of a session directory: the session's size
// in KB and its file and track counts, one "key=value" line each. Its
// presence makes a directory a session directory. Writing goes through the
// atomic rewrite, so a crash never leaves a session without its info file.
// Functions only; any thread (a session's file is written by its own
// connection's thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::string_view kInfoFileName = "TAVserver.info";

struct SessionCounts {
  int64_t sizeInKBytes = 0;
  int files = 0;
  int tracks = 0;
  bool operator==(const SessionCounts&) const = default;
};

// Applies the lines of an info file to `counts`: lines of at most 1023
// bytes split as configuration lines are ("#" lines skipped, key up to a
// blank, tab or "=", blanks, tabs and "=" skipped, value without trailing
// blanks), keys compared without letter case, unknown keys ignored, values
// read as decimal numbers (leading digits; none gives 0).
SessionCounts parseSessionInfo(std::string_view text, SessionCounts counts = {});

// "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n".
std::string formatSessionInfo(const SessionCounts& counts);

std::string infoFilePath(std::string_view sessionDir);

// The full reader: all three keys, starting from zeros. Logs
// "read previous session: files=%d, tracks=%d, size_KB=%d" at level 3.
// Throws "internal error: Cannot read sessionInfo." when the file cannot
// be read.
SessionCounts readSessionInfo(std::string_view sessionDir);

// Rewrites the info file atomically. Throws Exception (the rewrite's
// message) when it cannot be written.
void writeSessionInfo(std::string_view sessionDir, const SessionCounts& counts);

// True when the path is a directory (not a link to one) holding an info file.
bool isSessionDirectory(const std::string& path);

}  // namespace tav
