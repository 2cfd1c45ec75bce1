/*
 * Maps ids to names in the spool and does the path work around them. `sessionName` loses
 * information by replacing and cutting, while `safePathComponent` escapes reversibly.
 * `checkClientPath` looks only at the text; the directory functions use ordinary path calls, which
 * follow links.
 */
#include "store/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav {

namespace {

std::string sessionNamePart(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    if (c == '/' || c == '-') c = '_';
  }
  return part;
}

}  // namespace

std::string sessionName(std::string_view ownerId, std::string_view sessionId) {
  // Cutting at 63 keeps the separator within the 64 bytes; a longer owner leaves no room for the
  // id.
  std::string name = sessionNamePart(ownerId).substr(0, 63);
  name += '-';
  name += sessionNamePart(sessionId);
  return name.substr(0, 64);
}

std::string safePathComponent(std::string_view id) {
  // No other id gives a bare "%", because a literal one becomes "%25".
  if (id.empty()) return "%";
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  std::string component;
  component.reserve(id.size());
  for (char c : id) {
    if (c == '%') {
      component += "%25";
    } else if (c == '/') {
      component += "%2F";
    } else {
      component += c;
    }
  }
  return component;
}

void checkClientPath(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") throw Exception("file name contains /../");
    start = end + 1;
  }
}

bool createDirectories(std::string_view path) {
  for (size_t i = 0; i <= path.size(); ++i) {
    // The end of the path counts as a separator: "a/b" tries "a", then "a/b".
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = stripTrailingSlashes(path.substr(0, i));
    if (prefix.empty() || prefix == "/") continue;
    struct stat st;
    // A regular file passes here too; for "file/sub" it is the mkdir below it that fails.
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0) return false;
  }
  return true;
}

std::string parentOf(std::string_view path) {
  std::string trimmed = stripTrailingSlashes(path);
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // Doubled slashes leave one behind: "a//b/" is trimmed to "a//b", cut to "a/" and stripped to
  // "a".
  return stripTrailingSlashes(trimmed.substr(0, slash));
}

std::optional<std::vector<std::string>> directoryEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace tav
