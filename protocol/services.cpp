#include "protocol/services.h"

#include "config/config.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/accounts.h"

namespace tav {

namespace {
constexpr int kBlockingErrorPriority = 100;
}

Services::Services(Config& config, Clock& clock) : config_(config), clock_(clock) {}

Services::~Services() = default;

void Services::initialise() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  {
    std::lock_guard<std::mutex> objects(objectsMutex_);
    accounts_.reset();
  }
  reloadLocked();
}

void Services::requestReload() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (openCount_ > 0) {
    reloadPending_ = true;
    return;
  }
  reloadLocked();
}

bool Services::reloadPending() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return reloadPending_;
}

void Services::reloadLocked() {
  config_.reload();
  rebuildLocked();
  reloadPending_ = false;
}

bool Services::copyFlag() const { return config_.copyFlag(); }

void Services::rebuildLocked() {
  // A configuration in error keeps the objects of the last good one.
  if (config_.errorPriority() >= kBlockingErrorPriority) return;
  auto accounts = std::make_shared<Accounts>(config_.accountsFile());
  std::lock_guard<std::mutex> objects(objectsMutex_);
  accounts_ = std::move(accounts);
}

std::shared_ptr<Accounts> Services::accounts() const {
  std::lock_guard<std::mutex> objects(objectsMutex_);
  if (!accounts_) throw Exception("no accounts");
  return accounts_;
}

int Services::openConnection() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  ++openCount_;
  return nextNumber_++;
}

void Services::closeConnection() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  --openCount_;
  if (reloadPending_ && openCount_ == 0) reloadLocked();
}

int Services::openConnections() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return openCount_;
}

}  // namespace tav
