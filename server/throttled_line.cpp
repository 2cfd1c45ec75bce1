/*
 * Counts events and their peers until a line is due, then moves both into the result and starts
 * again from zero.
 */
#include "server/throttled_line.h"

#include <algorithm>
#include <utility>

namespace tav {

int ThrottledLine::add(int events, time_t now) {
  pending_ += events;
  // A clock set back also makes the line due; the difference would otherwise stay below kInterval
  // until the clock caught up.
  if (pending_ == 0 || (reported_ && now - lastLine_ < kInterval && now >= lastLine_)) return 0;
  int count = pending_;
  pending_ = 0;
  reported_ = true;
  lastLine_ = now;
  std::vector<std::pair<std::string, int>> byCount(pendingPeers_.begin(), pendingPeers_.end());
  pendingPeers_.clear();
  std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  peers_.clear();
  for (size_t i = 0; i < byCount.size() && i < kPeersNamed; ++i)
    peers_ += (i > 0 ? ", " : "") + byCount[i].first + " (" + std::to_string(byCount[i].second) + ")";
  if (byCount.size() > kPeersNamed) peers_ += " and " + std::to_string(byCount.size() - kPeersNamed) + " more";
  return count;
}

int ThrottledLine::add(const std::vector<std::string>& peers, time_t now) {
  // Names go in first, because the call below may already use them up.
  for (const std::string& peer : peers) ++pendingPeers_[peer];
  return add(static_cast<int>(peers.size()), now);
}

}  // namespace tav
