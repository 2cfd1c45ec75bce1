#include "foundation/thread.h"

#include <gtest/gtest.h>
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
  EXPECT_EQ(probe->id(), static_cast<int>(::getpid()) + 1);
  probe->start();
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  EXPECT_TRUE(isCurrent);
  EXPECT_NE(seenId.load(), static_cast<int>(::getpid()));
  EXPECT_EQ(Thread::count(), before);
}

}  // namespace
}  // namespace tav
