// The trees of removed sessions, moved aside into the spool's folder
// kRemovedDir and deleted there by a thread of the queue's own at the
// lowest priority, which lives while there are trees to delete. The thread lets a burst of removals gather before it
// starts (clients that leave together), so that the deletions stay off the
// uploads that are still running; whoever needs the room now (the store
// making room) deletes what still waits itself and waits for the tree being
// deleted. A moved tree is no longer a session: the spool never shows a
// session half removed, and a kill leaves only the folder, which the next
// store's scan deletes.
// Owned by the Store; every method may be called from any thread. Lock
// order: the store's mutex before the queue's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tav {

// The folder below the spool where removed sessions wait for their tree to
// be deleted; no session name can be it (they all contain "-").
inline constexpr const char* kRemovedDir = "TAVserver.removed";

class RemovalQueue {
 public:
  // The thread deletes once no removal came for `quietTime` (or the first
  // has waited the longer of it and two seconds); `beforeDelete` runs
  // before every tree is deleted (it waits while a writer burns). The
  // thread starts with the first removal.
  RemovalQueue(std::string spoolDir, std::chrono::milliseconds quietTime, std::function<void()> beforeDelete);
  // Deletes whatever still waits, then ends the thread.
  ~RemovalQueue();
  RemovalQueue(const RemovalQueue&) = delete;
  RemovalQueue& operator=(const RemovalQueue&) = delete;

  // Moves the spool entry `name` (whose path `path` the log shows) into the
  // folder and queues its tree. False, nothing moved, when it cannot be.
  bool moveAside(const std::string& name, const std::string& path);
  // Deletes every waiting tree on the calling thread and waits for the one
  // the thread is deleting. True when there was any, so that room may have
  // been made.
  bool drain();

 private:
  struct Entry {
    std::string name;  // in the folder
    std::string path;  // where it was
  };
  void run();
  void gatherLocked(std::unique_lock<std::mutex>& lock);
  // Deletes the entry with the lock given back.
  void deleteUnlocked(std::unique_lock<std::mutex>& lock, const Entry& entry);
  void removeFolderIfEmptyLocked();

  const std::string spoolDir_;
  const std::chrono::milliseconds quietTime_;
  const std::function<void()> beforeDelete_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> waiting_;
  int deleting_ = 0;  // trees being deleted right now, by anyone
  bool stopping_ = false;
  bool running_ = false;  // thread_ runs and will look at waiting_ again
  std::thread thread_;
};

}  // namespace tav
