#include "store/removal_queue.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "foundation/files.h"
#include "log/log.h"
#include "store/safe_dir.h"

namespace tav {

namespace {

// A burst of removals has gathered when none came for the quiet time, or
// when the first of them has waited the longest.
constexpr std::chrono::milliseconds kLongestGathering{2000};

// Names in the folder are unique in the process, also across the stores a
// reload makes one after another.
std::atomic<uint64_t> gEntryNumber{0};

}  // namespace

RemovalQueue::RemovalQueue(std::string spoolDir, std::chrono::milliseconds quietTime,
                           std::function<void()> beforeDelete)
    : spoolDir_(std::move(spoolDir)), quietTime_(quietTime), beforeDelete_(std::move(beforeDelete)) {}

RemovalQueue::~RemovalQueue() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    running = std::move(thread_);
  }
  changed_.notify_all();
  if (running.joinable()) running.join();
  drain();
}

bool RemovalQueue::moveAside(const std::string& name, const std::string& path) {
  Descriptor spool = openDirectory(spoolDir_);
  if (!spool.valid()) return false;
  Entry entry{name + "." + std::to_string(++gEntryNumber), path};
  {
    // The folder is made and the tree moved in while the thread cannot
    // take the folder away.
    std::lock_guard<std::mutex> lock(mutex_);
    ::mkdirat(spool.get(), kRemovedDir, 0700);
    Descriptor folder = openDirectoryAt(spool.get(), kRemovedDir);
    if (!folder.valid() || ::renameat(spool.get(), name.c_str(), folder.get(), entry.name.c_str()) != 0) {
      removeFolderIfEmptyLocked();
      return false;
    }
    waiting_.push_back(std::move(entry));
    if (!running_ && !stopping_) {
      try {
        thread_ = std::thread([this] { run(); });
        running_ = true;
      } catch (const std::system_error&) {
        // No thread now: the tree waits for the next removal's thread, for
        // room being made or for the store to go.
      }
    }
  }
  changed_.notify_all();
  return true;
}

bool RemovalQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool any = !waiting_.empty() || deleting_ > 0;
  while (!waiting_.empty()) {
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    deleteUnlocked(lock, entry);
  }
  changed_.wait(lock, [this] { return deleting_ == 0; });
  removeFolderIfEmptyLocked();
  return any;
}

void RemovalQueue::run() {
  // Deleting is the work that may wait: every upload goes first. A
  // refusal only leaves the thread at its normal priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  std::unique_lock<std::mutex> lock(mutex_);
  // Until nothing is left: an idle daemon keeps no thread for removals.
  while (!waiting_.empty() && !stopping_) {
    gatherLocked(lock);
    // One tree at a time, so that a drain takes the others at once.
    while (!waiting_.empty() && !stopping_) {
      Entry entry = std::move(waiting_.front());
      waiting_.pop_front();
      deleteUnlocked(lock, entry);
    }
    removeFolderIfEmptyLocked();
  }
  running_ = false;
  // Nobody would join a thread that ended with nothing left (a daemon
  // ends by exit), so it lets itself go, unless the queue's destructor
  // has taken it to join.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}

void RemovalQueue::gatherLocked(std::unique_lock<std::mutex>& lock) {
  auto until = std::chrono::steady_clock::now() + std::max(kLongestGathering, quietTime_);
  for (size_t seen = waiting_.size(); !stopping_ && std::chrono::steady_clock::now() < until;) {
    changed_.wait_for(lock, quietTime_, [&] { return stopping_ || waiting_.size() != seen; });
    if (waiting_.size() == seen) return;
    seen = waiting_.size();
  }
}

void RemovalQueue::deleteUnlocked(std::unique_lock<std::mutex>& lock, const Entry& entry) {
  ++deleting_;
  lock.unlock();
  beforeDelete_();
  if (Descriptor folder = openDirectory(joinPath(spoolDir_, kRemovedDir)); folder.valid()) {
    removeTreeAt(folder.get(), entry.name);
  }
  Log::instance().log(kLogCommand, "remove(" + entry.path + ")");
  lock.lock();
  --deleting_;
  changed_.notify_all();
}

void RemovalQueue::removeFolderIfEmptyLocked() {
  // The spool looks as it did before the removals.
  if (!waiting_.empty() || deleting_ > 0) return;
  if (Descriptor spool = openDirectory(spoolDir_); spool.valid()) ::unlinkat(spool.get(), kRemovedDir, AT_REMOVEDIR);
}

}  // namespace tav
