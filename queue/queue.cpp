/*
 * Keeps numbers in arrival order and lets a connection wait until its number is near enough to the
 * front. waitForService holds no lock between its calls to rank, so other threads can add and
 * remove numbers while it waits.
 */
#include "queue/queue.h"

#include <algorithm>

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

void Queue::add(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (numbers_.size() >= static_cast<size_t>(kQueueCapacity)) {
    throw Exception("too many users at the same time");
  }
  numbers_.push_back(number);
}

int Queue::rank(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(numbers_.begin(), numbers_.end(), number);
  // Valid positions end at kQueueCapacity - 1, so an absent number ranks behind every waiting one.
  return it == numbers_.end() ? kQueueCapacity : static_cast<int>(it - numbers_.begin());
}

int Queue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(numbers_.size());
}

void Queue::remove(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(numbers_.begin(), numbers_.end(), number);
  if (it != numbers_.end()) numbers_.erase(it);
}

bool waitForService(const Queue& queue, int maxRank, int number, ServiceWaiter& waiter) {
  Log& log = Log::instance();
  log.logf(kLogConnection, "Server::waitForService %d", maxRank);
  int r = queue.rank(number);
  // No rank is negative, so -1 marks that nothing has been reported yet and the first pass always
  // notifies.
  int reported = -1;
  while (r > maxRank) {
    if (reported < 0 || r < reported) {
      log.logf(kLogCommand, "Server::waitForService until %d now %d", maxRank + 1, r + 1);
      // With maxRank 0 and rank 2 the client hears 2; it hears 1 once the number ahead leaves. A
      // rank that stays or grows is not repeated.
      waiter.notifyRank(r - maxRank);
      reported = r;
    }
    bool cancelled = waiter.pollCancel();
    // The rank is read again before the cancellation counts, so a client whose turn came during
    // the poll is served even if it cancelled.
    r = queue.rank(number);
    if (r <= maxRank) break;
    if (cancelled) {
      log.log(kLogConnection, "Server::waitForService cancelled");
      return true;
    }
  }
  log.logf(kLogConnection, "Server::waitForService %d <= %d", r, maxRank);
  return false;
}

}  // namespace tav
