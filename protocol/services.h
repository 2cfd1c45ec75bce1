// Services is what the daemon's connections share besides the
// configuration: the objects the service rebuild makes after every
// configuration reload (the accounts object, the spool store and the writing
// engine with its writer queues), the audio conversion the stores use, the count of open
// command connections with the connection-number counter, their registry
// for the limits (ConnectionRegistry) and the reload-pending flag, and the
// clock.
// One per daemon, made by start-up; tests make their own. Thread-safe: the
// connection registry and the reload share one mutex; the rebuilt objects
// are handed out as shared pointers, so a connection keeps its accounts
// object and the store of its open session even when a rebuild replaces
// them. Services outlives every store it made.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/clock.h"
#include "protocol/connection_registry.h"

namespace tav {

class Accounts;
class AudioConversion;
class Config;
class Store;
class WriterEngine;
struct BurnSettings;
struct EngineSettings;
struct StoreSettings;

class Services {
 public:
  explicit Services(Config& config, Clock& clock = Clock::system());
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  Config& config() const { return config_; }
  Clock& clock() const { return clock_; }

  // Start-up's service initialisation: drops the rebuilt objects, reloads
  // the configuration and rebuilds, then records the discs a killed run
  // left unfinished as interrupted (holding the writers their tools still
  // use). Never throws.
  void initialise();
  // Reloads and rebuilds at once when no command connection is open,
  // otherwise marks the reload pending (the last connection to close
  // performs it). Never throws.
  void requestReload();
  bool reloadPending() const;

  // The accounts object of the last rebuild. Throws "no accounts" while
  // the configuration error has kept it from being built.
  std::shared_ptr<Accounts> accounts() const;
  // The spool store of the last rebuild. Throws "no spool store" while the
  // configuration error, or the store's own construction error, has kept
  // it from being built.
  std::shared_ptr<Store> store() const;
  // The writing engine of the last rebuild: its settings and writer queues.
  // Throws "no writer queues" while the configuration error has kept it
  // from being built.
  std::shared_ptr<WriterEngine> engine() const;

  // Set by the device detection when a writer can copy media; announced
  // to clients together with copySupport.
  bool copyFlag() const;

  // A command connection opens on descriptor `fd` (-1: none) from the
  // peer `address`: its number (the counter counts from 1) is taken and
  // the open count grows.
  int openConnection(int fd = -1, const std::string& address = {});
  // The command connection `number` closes; a pending reload is performed
  // when it was the last one.
  void closeConnection(int number);
  int openConnections() const;
  // The limits of the command connections for the one that is being
  // greeted (ConnectionRegistry::admit).
  Admission admitConnection(int number, const ConnectionLimits& limits);
  // The connection sent its first whole command line.
  void connectionProven(int number);
  // True when a newcomer put the connection aside.
  bool connectionPutAside(int number) const;

 private:
  void recordInterruptedJobs();
  // Both expect connectionMutex_ to be held.
  void reloadLocked();
  void rebuildLocked();

  Config& config_;
  Clock& clock_;
  // Reads the decoder paths from the configuration at every track, so a
  // reload applies to the next one; every store uses it.
  std::unique_ptr<AudioConversion> audio_;

  mutable std::mutex connectionMutex_;
  // State below is guarded by connectionMutex_.
  int openCount_ = 0;
  int nextNumber_ = 1;
  ConnectionRegistry connections_;
  bool reloadPending_ = false;

  mutable std::mutex objectsMutex_;  // taken after connectionMutex_
  // State below is guarded by objectsMutex_.
  std::shared_ptr<Accounts> accounts_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<WriterEngine> engine_;
};

// The store's settings as the configuration gives them: the spool items and,
// unless images are made on the fly, the detected writers' image files.
// Throws the configuration readers' errors.
StoreSettings storeSettings(const Config& config);

// The engine's settings as the configuration gives them. The wait for a
// medium is waitForCD minutes; the test-only environment variable
// TAVserverWaitForCDSeconds may shorten it, never lengthen it. Throws the
// configuration readers' errors.
EngineSettings engineSettings(const Config& config);

// The settings of the CD burn jobs, part of the engine's settings: the
// image and writing tools, the transfer limit, the copies limit, the
// history's choices. gracetime is added by engineSettings. Throws the
// configuration readers' errors.
BurnSettings burnSettings(const Config& config);

}  // namespace tav
