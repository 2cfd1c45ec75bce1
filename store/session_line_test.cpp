// The session line: the Queue, waitForService and Store::openSession
// waiting while maxOpenSessions are open.
#include <gtest/gtest.h>

#include "queue/queue.h"
#include "foundation/exception.h"
#include "store/session.h"
#include "store/store.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

// The queue holds 0 to 499 twice over, so a number's second occurrence stands 500 places behind
// its first.
TEST(Queue, RanksRemovesAndStopsAtAThousand) {
  Queue queue;
  for (int i = 0; i < kQueueCapacity; ++i) queue.add(i % 500);
  try {
    queue.add(7);
    ADD_FAILURE() << "the 1001st number was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "too many users at the same time");
  }
  EXPECT_EQ(queue.rank(3), 3);
  // A rank counts the entries ahead, from 0; a number not in line gets the full capacity, a rank
  // no entry can have.
  EXPECT_EQ(queue.rank(777), kQueueCapacity);
  queue.remove(3);  // only the first occurrence goes
  // The second 3 stood at index 503 and moves up one place when the first one goes.
  EXPECT_EQ(queue.rank(3), 502);
  EXPECT_EQ(queue.rank(4), 3);
  // Removing an absent number changes nothing; the add below fits in the place the removed 3 gave
  // up.
  queue.remove(12345);
  EXPECT_NO_THROW(queue.add(1));
}

TEST(WaitForService, TellsTheRankOnlyWhenItImproves) {
  Queue queue;
  for (int n : {1, 2, 3}) queue.add(n);
  testing::FakeWaiter waiter;
  // The one ahead leaves at every second poll.
  waiter.onPoll = [&](int poll) {
    if (poll % 2 == 0) queue.remove(poll == 2 ? 1 : 2);
    return false;
  };
  // Client 3 starts at rank 2; poll 2 brings it to 1 and poll 4 to 0, where it is served. The
  // unchanged ranks at polls 1 and 3 are not told again, nor is the 0.
  EXPECT_FALSE(waitForService(queue, 0, 3, waiter));
  EXPECT_EQ(waiter.ranks, (std::vector<int>{2, 1}));
  EXPECT_EQ(waiter.polls, 4);
}

TEST(WaitForService, ServedAtOnceWithinTheMaximumRank) {
  Queue queue;
  for (int n : {1, 2, 3}) queue.add(n);
  testing::FakeWaiter waiter;
  // Rank 2 is already within the maximum of 2, so the waiter is neither told a rank nor polled.
  EXPECT_FALSE(waitForService(queue, 2, 3, waiter));
  EXPECT_TRUE(waiter.ranks.empty());
  EXPECT_EQ(waiter.polls, 0);
}

TEST(WaitForService, ServiceThatArrivesWithTheCancelWins) {
  Queue queue;
  for (int n : {1, 2}) queue.add(n);
  testing::FakeWaiter waiter;
  // One poll both frees the place and reports a cancel; the result false means served.
  waiter.onPoll = [&](int) {
    queue.remove(1);
    return true;
  };
  EXPECT_FALSE(waitForService(queue, 0, 2, waiter));
}

class SessionLineTest : public ::testing::Test {
 protected:
  SessionLineTest() {
    StoreSettings settings = testing::settingsFor(spool_.path());
    // openSession serves up to rank maxOpenSessions - 1, here 0, so only the head of the line gets
    // in.
    settings.maxOpenSessions = 1;
    store_ = std::make_unique<Store>(settings);
  }

  testing::TempDir spool_;
  std::unique_ptr<Store> store_;
};

TEST_F(SessionLineTest, SecondClientWaitsWithRankOneAndCancels) {
  testing::FakeWaiter first;
  std::unique_ptr<Session> open = store_->openSession(first, 1, "alice", "key", "s1", true);
  EXPECT_TRUE(first.ranks.empty());

  testing::FakeWaiter second;
  second.onPoll = [](int poll) { return poll == 3; };  // "cancel" arrives during the third second
  try {
    store_->openSession(second, 2, "bob", "key", "s2", true);
    ADD_FAILURE() << "the second session opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Waiting for session cancelled.");
  }
  EXPECT_EQ(second.ranks, (std::vector<int>{1}));
  EXPECT_EQ(second.polls, 3);
  EXPECT_FALSE(testing::exists(spool_ / "bob-s2"));

  // The cancelled client left the line: once the first session closes,
  // a third client is served without waiting.
  open->close();
  testing::FakeWaiter third;
  std::unique_ptr<Session> next = store_->openSession(third, 3, "carol", "key", "s3", true);
  EXPECT_TRUE(third.ranks.empty());
  EXPECT_EQ(store_->figures().activeSessions, 1);
}

TEST_F(SessionLineTest, WaitingClientIsServedWhenTheSessionCloses) {
  testing::FakeWaiter first;
  std::unique_ptr<Session> open = store_->openSession(first, 1, "alice", "key", "s1", true);
  testing::FakeWaiter second;
  second.onPoll = [&](int poll) {
    // The wait runs before openSession takes the store's mutex, so ending the first session here
    // can lock it and take 1 out of the line.
    if (poll == 2) open.reset();  // the first connection ends
    return false;
  };
  std::unique_ptr<Session> served = store_->openSession(second, 2, "bob", "key", "s2", true);
  EXPECT_EQ(second.ranks, (std::vector<int>{1}));
  EXPECT_EQ(second.polls, 2);
  EXPECT_TRUE(testing::isDirectory(spool_ / "bob-s2"));
}

TEST_F(SessionLineTest, FailedOpenLeavesTheLine) {
  testing::writeFile(spool_ / "alice-s1", "not a session");
  testing::FakeWaiter waiter;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      store_->openSession(waiter, 1, "alice", "key", "s1", true);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "Cannot get session directory.");
    }
  }
  // Had a failed attempt left its 1 in the line, connection 2 would have rank 1 and be told so.
  std::unique_ptr<Session> other = store_->openSession(waiter, 2, "alice", "key", "s2", true);
  EXPECT_TRUE(waiter.ranks.empty());
  EXPECT_EQ(testing::readFile(spool_ / "alice-s1"), "not a session");
}

}  // namespace
}  // namespace tav
