// ThrottledLine lets a log line that a hostile client could repeat at will
// (a connection closed at its deadline, one refused for want of
// descriptors or beyond its address's share) reach the log at most once a
// minute: the events in between are counted and the next line carries
// their number, and the peers they came from.
// Used by the accept loop only (one thread).
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace tav {

class ThrottledLine {
 public:
  static constexpr time_t kInterval = 60;
  // Peers named in one line at most; the rest are summed up.
  static constexpr size_t kPeersNamed = 8;

  // Counts `events` at `now`; returns how many to report when a line is
  // due (the first event ever, or the first once a minute has passed since
  // the last line), 0 otherwise.
  int add(int events, time_t now);
  // The same with one event per entry of `peers`, each naming its peer.
  int add(const std::vector<std::string>& peers, time_t now);
  // The peers of the events the last due line counted, most events first,
  // each with its count: "127.0.0.2 (12), 127.0.0.3 (1)"; beyond
  // kPeersNamed, "and N more". Empty when they came without names.
  const std::string& peers() const { return peers_; }

 private:
  int pending_ = 0;
  bool reported_ = false;
  time_t lastLine_ = 0;
  std::map<std::string, int> pendingPeers_;
  std::string peers_;
};

}  // namespace tav
