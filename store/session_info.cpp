/*
 * Reads and writes the small text that holds a session's counts. Reading takes the whole file into
 * memory, cuts it into pieces, splits each into key and value and stores the numbers of the known
 * keys; writing formats the counts and replaces the file in one step. The parser works on text
 * alone, so the counts record is read with it too.
 */
#include "store/session_info.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr size_t kLineLimit = 1023;

struct InfoLine {
  std::string_view key;
  std::string_view value;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns views into `piece`, valid only as long as the caller's text. "#" marks a comment only as
// the very first character. " files = 3 " gives "files" and "3"; "=" alone gives nothing, while
// "files" alone gives an empty value, which the caller reads as 0.
std::optional<InfoLine> splitLine(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  if (!piece.empty() && piece.front() == '#') return std::nullopt;
  size_t i = 0;
  while (i < piece.size() && isBlank(piece[i])) ++i;
  size_t keyStart = i;
  while (i < piece.size() && !isBlank(piece[i]) && piece[i] != '=') ++i;
  InfoLine line{piece.substr(keyStart, i - keyStart), {}};
  while (i < piece.size() && (isBlank(piece[i]) || piece[i] == '=')) ++i;
  size_t end = piece.size();
  while (end > i && isBlank(piece[end - 1])) --end;
  line.value = piece.substr(i, end - i);
  if (line.key.empty() && line.value.empty()) return std::nullopt;
  return line;
}

// The lengths are compared first because the key is a view without a terminating zero, and because
// strncasecmp over the key's length alone would let "file" match "files".
bool keyIs(std::string_view key, const char* name) {
  return key.size() == std::char_traits<char>::length(name) &&
         ::strncasecmp(key.data(), name, key.size()) == 0;
}

std::optional<std::string> readInfoText(std::string_view sessionDir) {
  try {
    return readWholeFile(infoFilePath(sessionDir));
  } catch (const Exception&) {
    // An empty file is different: it gives an empty text, and so zero counts without an error.
    return std::nullopt;  // the callers give their own message
  }
}

}  // namespace

SessionCounts parseSessionInfo(std::string_view text, SessionCounts counts) {
  while (!text.empty()) {
    size_t length = std::min(text.size(), kLineLimit);
    size_t newline = text.substr(0, length).find('\n');
    // The newline belongs to the piece, so each pass removes at least one byte and the loop ends.
    if (newline != std::string_view::npos) length = newline + 1;
    std::optional<InfoLine> line = splitLine(text.substr(0, length));
    text.remove_prefix(length);
    if (!line) continue;
    // strtoll needs a terminated string, hence the copy. When a key occurs twice, the later line
    // wins.
    int64_t value = std::strtoll(std::string(line->value).c_str(), nullptr, 10);
    if (keyIs(line->key, "sizeInKBytes")) {
      counts.sizeInKBytes = value;
    } else if (keyIs(line->key, "files")) {
      counts.files = static_cast<int>(value);
    } else if (keyIs(line->key, "tracks")) {
      counts.tracks = static_cast<int>(value);
    }
  }
  return counts;
}

std::string formatSessionInfo(const SessionCounts& counts) {
  return formatText(1023, "sizeInKBytes=%lld\nfiles=%d\ntracks=%d\n",
                    static_cast<long long>(counts.sizeInKBytes), counts.files, counts.tracks);
}

std::string infoFilePath(std::string_view sessionDir) { return joinPath(sessionDir, kInfoFileName); }

SessionCounts readSessionInfo(std::string_view sessionDir) {
  std::optional<std::string> text = readInfoText(sessionDir);
  if (!text) throw Exception("internal error: Cannot read sessionInfo.");
  SessionCounts counts = parseSessionInfo(*text);
  Log::instance().logf(kLogCommand, "read previous session: files=%d, tracks=%d, size_KB=%lld", counts.files,
                       counts.tracks, static_cast<long long>(counts.sizeInKBytes));
  return counts;
}

void writeSessionInfo(std::string_view sessionDir, const SessionCounts& counts) {
  atomicWriteFile(infoFilePath(sessionDir), formatSessionInfo(counts));
}

bool isSessionDirectory(const std::string& path) {
  struct stat st;
  // lstat looks at the path itself, so a link to a session directory is refused. The info file
  // only has to exist; its content is not read, and an empty one is enough.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::stat(infoFilePath(path).c_str(), &st) == 0;
}

}  // namespace tav
