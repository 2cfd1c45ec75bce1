// The certificates this user trusts, one line per server in the file
// known_servers: "host:port SHA256 fingerprint". A server met for the
// first time is written down (trust on first use); a server that later
// presents another certificate is refused until its line is removed.
// Owned by one thread; the file is rewritten whole and atomically.
#pragma once

#include <map>
#include <string>

namespace tav::client {

// $XDG_CONFIG_HOME/tav/known_servers, or ~/.config/tav/known_servers.
std::string knownServersPath();

class KnownServers {
 public:
  // Reads the file; a missing file is an empty list. Lines that are empty,
  // start with "#" or have fewer than two fields are kept untouched.
  explicit KnownServers(std::string path);

  enum class Verdict { kKnown, kNew, kChanged };

  // What the fingerprint means for the server.
  Verdict check(const std::string& server, const std::string& fingerprint) const;
  // The fingerprint kept for the server; "" when never seen.
  std::string known(const std::string& server) const;
  // Writes the server's line (making the folder, mode 0700). Throws
  // Exception "cannot write %s: %s" with the path and the reason.
  void remember(const std::string& server, const std::string& fingerprint);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string text_;
  std::map<std::string, std::string> fingerprints_;
};

}  // namespace tav::client
