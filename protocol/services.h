// Services is what the daemon's connections share besides the
// configuration: the objects the service rebuild makes after every
// configuration reload (the accounts object now; the spool store and the
// writer queues join here), the count of open command connections with the
// connection-number counter and the reload-pending flag, and the clock.
// One per daemon, made by start-up; tests make their own. Thread-safe: the
// connection registry and the reload share one mutex; the rebuilt objects
// are handed out as shared pointers, so a connection keeps its accounts
// object even when a rebuild replaces it.
#pragma once

#include <memory>
#include <mutex>

#include "foundation/clock.h"

namespace tav {

class Accounts;
class Config;

class Services {
 public:
  explicit Services(Config& config, Clock& clock = Clock::system());
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  Config& config() const { return config_; }
  Clock& clock() const { return clock_; }

  // Start-up's service initialisation: drops the rebuilt objects, reloads
  // the configuration and rebuilds. Never throws.
  void initialise();
  // Reloads and rebuilds at once when no command connection is open,
  // otherwise marks the reload pending (the last connection to close
  // performs it). Never throws.
  void requestReload();
  bool reloadPending() const;

  // The accounts object of the last rebuild. Throws "no accounts" while
  // the configuration error has kept it from being built.
  std::shared_ptr<Accounts> accounts() const;

  // Set by the device detection when a writer can copy media; announced
  // to clients together with copySupport.
  bool copyFlag() const;

  // A command connection opens: its number (the counter counts from 1) is
  // taken and the open count grows.
  int openConnection();
  // A command connection closes; a pending reload is performed when it was
  // the last one.
  void closeConnection();
  int openConnections() const;

 private:
  // Both expect connectionMutex_ to be held.
  void reloadLocked();
  void rebuildLocked();

  Config& config_;
  Clock& clock_;

  mutable std::mutex connectionMutex_;
  // State below is guarded by connectionMutex_.
  int openCount_ = 0;
  int nextNumber_ = 1;
  bool reloadPending_ = false;

  mutable std::mutex objectsMutex_;  // taken after connectionMutex_
  // State below is guarded by objectsMutex_.
  std::shared_ptr<Accounts> accounts_;
};

}  // namespace tav
