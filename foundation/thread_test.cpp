/*
 * Runs real detached threads and watches them from outside through atomics, since such a thread
 * cannot be joined and deletes its own object. The first test covers ids, the current thread and
 * the count; the second follows a give-back from pending to done.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tav {
namespace {

class Probe : public Thread {
 public:
  Probe(std::atomic<int>& seenId, std::atomic<bool>& isCurrent, std::atomic<bool>& done)
      : seenId_(seenId), isCurrent_(isCurrent), done_(done) {}
  // Runs after run() has returned, so once done_ is true the other two results are already
  // written.
  ~Probe() override { done_ = true; }

 protected:
  void run() override {
    isCurrent_ = Thread::currentThread() == this;
    seenId_ = id();
  }

 private:
  std::atomic<int>& seenId_;
  std::atomic<bool>& isCurrent_;
  std::atomic<bool>& done_;
};

TEST(ThreadTest, DetachedRunTakesOsIdAndDeletesItself) {
  Thread::adoptMainThread();
  ASSERT_NE(Thread::currentThread(), nullptr);
  EXPECT_EQ(Thread::currentThread()->id(), static_cast<int>(::getpid()));
  int before = Thread::count();
  std::atomic<int> seenId{0};
  std::atomic<bool> isCurrent{false}, done{false};
  auto* probe = new Probe(seenId, isCurrent, done);
  // adoptMainThread() restarted the counter at the process id and its own object took that value,
  // so the next object gets the one after it.
  EXPECT_EQ(probe->id(), static_cast<int>(::getpid()) + 1);
  probe->start();
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  EXPECT_TRUE(isCurrent);
  EXPECT_NE(seenId.load(), static_cast<int>(::getpid()));
  EXPECT_EQ(Thread::count(), before);
}

TEST(ThreadTest, AnEndedThreadLeavesAGiveBackPendingUntilItIsDue) {
  std::atomic<int> seenId{0};
  std::atomic<bool> isCurrent{false}, done{false};
  (new Probe(seenId, isCurrent, done))->start();
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  // The waiter is woken once the give-back falls pending.
  struct pollfd wake = {Thread::memoryGiveBackFd(), POLLIN, 0};
  // The thread reports done before it reaches threadEnded(), so the descriptor may become readable
  // a little later.
  ASSERT_EQ(::poll(&wake, 1, 2000), 1);
  uint64_t count;
  ASSERT_EQ(::read(wake.fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  int millis = Thread::millisToMemoryGiveBack();
  ASSERT_GE(millis, 0);
  // The wait was rounded up to whole milliseconds, so sleeping it out does not end before the due
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  Thread::giveBackMemoryIfDue();
  EXPECT_EQ(Thread::millisToMemoryGiveBack(), -1);
}

}  // namespace
}  // namespace tav
