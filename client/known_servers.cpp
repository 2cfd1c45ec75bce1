/*
 * Keeps server fingerprints in a text file and in a map. The constructor fills both the raw text
 * and the map; check() and known() use only the map, while remember() adds to the text and writes
 * it back whole, which preserves comments and other skipped lines.
 */
#include "client/known_servers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav::client {

namespace {

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted; otherwise the folder is sought under HOME, or under the
  // current folder if HOME is unset or empty.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config";
}

}  // namespace

std::string knownServersPath() { return configHome() + "/tav/known_servers"; }

KnownServers::KnownServers(std::string path) : path_(std::move(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return;
  text_ = readWholeFile(path_);
  std::istringstream lines(text_);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string server, fingerprint;
    // If a server has several lines, the last one wins, so a line added by remember() also holds
    // after a restart.
    if (fields >> server >> fingerprint) fingerprints_[server] = fingerprint;
  }
}

KnownServers::Verdict KnownServers::check(const std::string& server, const std::string& fingerprint) const {
  auto found = fingerprints_.find(server);
  if (found == fingerprints_.end()) return Verdict::kNew;
  return found->second == fingerprint ? Verdict::kKnown : Verdict::kChanged;
}

std::string KnownServers::known(const std::string& server) const {
  auto found = fingerprints_.find(server);
  return found == fingerprints_.end() ? "" : found->second;
}

void KnownServers::remember(const std::string& server, const std::string& fingerprint) {
  std::string dir = path_.substr(0, path_.rfind('/'));
  mkdirs(dir + "/");
  ::mkdir(dir.c_str(), 0700);
  // Without this, a file lacking a final newline would have the new entry joined to its last line.
  if (!text_.empty() && text_.back() != '\n') text_ += "\n";
  text_ += server + " " + fingerprint + "\n";
  try {
    atomicWriteFile(path_, text_, 0600);
  } catch (const Exception& e) {
    throw Exception::format("cannot write %s: %s", path_.c_str(), e.message().c_str());
  }
  // Reached only when the write succeeded.
  fingerprints_[server] = fingerprint;
}

}  // namespace tav::client
