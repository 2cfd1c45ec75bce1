// WebState is the web's own process-wide state: the POST lock, the status
// pages' counter and reload turn, the launcher arguments per peer and the
// editor's count of wrong passwords. One per daemon (instance()); tests make
// their own. Thread-safe: each part has its mutex.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace tav {

// Counts failed editor passwords per peer address: after kMaxFailures
// within a minute the peer is refused for a minute.
class PasswordAttempts {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr time_t kWindowSeconds = 60;
  static constexpr size_t kMaxPeers = 1024;

  bool refused(const std::string& peer, time_t now);
  // True when this failure starts the refusal.
  bool fail(const std::string& peer, time_t now);
  void succeed(const std::string& peer);

 private:
  struct Record {
    int failures = 0;
    time_t first = 0;
    time_t refusedUntil = 0;
  };
  std::mutex mutex_;
  // State below is guarded by mutex_.
  std::map<std::string, Record> peers_;
};

class WebState {
 public:
  // Held while a configuration form is applied and its page served.
  std::mutex postMutex;

  // The status pages' counter (@STATUSNO@).
  long nextStatusNumber();

  // A status page asks for a reload while the configuration error stands,
  // at most once a minute.
  bool takeReloadTurn(time_t now);

  // The arguments of a launcher fetched with a query, kept per peer
  // address for the same peer's second fetch.
  struct JnlpSlot {
    std::string arguments;
    time_t stored = 0;
  };
  std::mutex jnlpMutex;
  std::map<std::string, JnlpSlot> jnlp;  // guarded by jnlpMutex

  PasswordAttempts passwordAttempts;

  static WebState& instance() {
    static WebState state;
    return state;
  }

 private:
  std::mutex mutex_;
  // State below is guarded by mutex_.
  long statusNumber_ = 0;
  time_t lastReloadRequest_ = 0;
  bool reloadRequested_ = false;
};

}  // namespace tav
