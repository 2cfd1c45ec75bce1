/*
 * Holds counters whose check and update happen under one lock, so two connection threads cannot
 * both act on the same old value.
 */
#include "web/web_state.h"

namespace tav {

bool PasswordAttempts::refused(const std::string& peer, time_t now) {
  std::lock_guard guard(mutex_);
  auto found = peers_.find(peer);
  return found != peers_.end() && now < found->second.refusedUntil;
}

bool PasswordAttempts::fail(const std::string& peer, time_t now) {
  std::lock_guard guard(mutex_);
  // Many guessing peers must not grow the table without end: records whose
  // minute has passed say nothing any more.
  if (peers_.size() >= kMaxPeers) {
    std::erase_if(peers_, [&](const auto& entry) {
      return now - entry.second.first >= kWindowSeconds && now >= entry.second.refusedUntil;
    });
  }
  Record& record = peers_[peer];
  // A new record has first at 0, so this also opens the window for an unknown peer.
  if (now - record.first >= kWindowSeconds) record = Record{0, now, 0};
  if (++record.failures < kMaxFailures) return false;
  // A fifth failure at 1000 refuses the peer until 1060, with its count back at 0.
  record = Record{0, now, now + kWindowSeconds};
  return true;
}

void PasswordAttempts::succeed(const std::string& peer) {
  std::lock_guard guard(mutex_);
  peers_.erase(peer);
}

long WebState::nextStatusNumber() {
  std::lock_guard guard(mutex_);
  return ++statusNumber_;
}

bool WebState::takeReloadTurn(time_t now) {
  std::lock_guard guard(mutex_);
  // The flag lets the first request through whatever the clock says.
  if (reloadRequested_ && now - lastReloadRequest_ < 60) return false;
  reloadRequested_ = true;
  lastReloadRequest_ = now;
  return true;
}

}  // namespace tav
