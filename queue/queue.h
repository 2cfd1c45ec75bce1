// Queue is a waiting line of numbers (connection or job numbers) with at
// most 1000 entries: the spool store's session line and, per writer, the
// writer queues. waitForService waits until a number has come near enough
// to the front, telling the waiting client its rank.
// Every Queue operation is thread-safe (one mutex per queue); waitForService
// runs on the waiting connection's thread and holds no lock while it waits.
#pragma once

#include <mutex>
#include <vector>

namespace tav {

inline constexpr int kQueueCapacity = 1000;

class Queue {
 public:
  Queue() = default;
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends the number. Throws "too many users at the same time" when the
  // queue already holds kQueueCapacity numbers.
  virtual void add(int number);
  // 0-based position of the first occurrence, kQueueCapacity when absent.
  virtual int rank(int number) const;
  // Removes the first occurrence; an absent number is ignored.
  virtual void remove(int number);
  // How many numbers wait in it.
  int size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<int> numbers_;  // guarded by mutex_
};

// What waitForService needs from the waiting connection; the command
// handler implements it, tests fake it.
class ServiceWaiter {
 public:
  virtual ~ServiceWaiter() = default;
  // Tells the client how many places it still is from being served
  // (the notification "HINT rank %d").
  virtual void notifyRank(int rank) = 0;
  // Waits about one second for the client (an offline connection just
  // sleeps) and returns whether the client cancelled meanwhile.
  virtual bool pollCancel() = 0;
};

// Waits until `number`'s rank in `queue` is at most `maxRank`. The client
// hears its distance ("rank" r - maxRank) at the first pass and whenever it
// became smaller. Returns true when the client cancelled before its turn,
// false once it is served. Throws whatever the waiter throws.
bool waitForService(const Queue& queue, int maxRank, int number, ServiceWaiter& waiter);

}  // namespace tav
