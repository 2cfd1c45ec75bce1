/*
 * Runs the per-writer waiting lines through joining, heading and leaving, then the wait loop that
 * polls a job's rank until its turn comes. Jobs are bare numbers and writers are records with two
 * speeds, so no drive takes part. The calls within a test build on each other: headWriter takes a
 * job out of the other lines, which moves up the jobs behind it, so later ranks depend on the
 * earlier calls.
 */
#include "engine/queues/writer_queues.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/jobs/fake_job_client.h"
#include "foundation/exception.h"

namespace tav {
namespace {

using testing::errorOf;

// A speed of 0 marks a medium the writer cannot write, because even a job that asks for speed 0
// needs at least 1.
WriterRecord writer(int cdR, int dvdPlusRw = 0) {
  WriterRecord record;
  record.description = "TAVSIM CD-RW SIM-4824 1.00";
  record.speeds[static_cast<size_t>(DriveMedium::kCdR)] = cdR;
  record.speeds[static_cast<size_t>(DriveMedium::kDvdPlusRw)] = dvdPlusRw;
  return record;
}

TEST(WriterQueuesTest, AJobWaitsOnlyForTheWritersThatWriteItsMediumAtItsSpeed) {
  WriterQueues queues({writer(40), writer(40, 8)});
  EXPECT_EQ(queues.queueCount(), 2);
  queues.addToSuitable(100, "DVD+RW", 0);
  queues.addToSuitable(200, "", 0);  // a CD-R at any speed
  queues.addToSuitable(300, "CD-R", 40);
  EXPECT_EQ(queues.headWriter(100), 1) << "only the second writer writes DVD+RW";
  EXPECT_EQ(queues.rank(200), 0);
  // Job 300 is second in the first line (behind 200) and third in the second (behind 100 and 200);
  // the smaller rank, 1, counts.
  EXPECT_EQ(queues.rank(300), 1);
  EXPECT_EQ(queues.suitableCount("DVD+RW", 8), 1);
  EXPECT_EQ(queues.suitableCount("DVD+RW", 10), 0);
  EXPECT_EQ(queues.suitableCount("", 0), 2);
}

TEST(WriterQueuesTest, AWriterOutOfServiceKeepsItsLineButItsJobsGoToTheOthers) {
  // Declared before the queues, which keep a pointer to it, so that it is destroyed after them.
  WriterTable table;
  WriterQueues queues({writer(40), writer(40)}, &table);
  queues.addToSuitable(100, "CD-R", 0);
  queues.addToSuitable(200, "CD-R", 0);
  queues.headWriter(100);  // writer 0 takes the first job
  table[0].outOfService = true;
  EXPECT_EQ(queues.rank(200), 0) << "second in writer 0's line, first in writer 1's";
  // Job 200 leaves writer 0's line here, so only 100 is left in it.
  EXPECT_EQ(queues.headWriter(200), 1);
  EXPECT_EQ(queues.suitableCount("CD-R", 0), 1);

  table[1].outOfService = true;
  queues.addToSuitable(300, "CD-R", 0);  // joins the lines all the same
  EXPECT_EQ(queues.rank(300), kQueueCapacity) << "no writer in service is left: it waits";
  // Unlike rank, places also lists the lines of writers that are out of service.
  ASSERT_EQ(queues.places(300).size(), 2u);
  EXPECT_EQ(queues.headWriter(300), -1);
  table[0].putInService();
  // Writer 1 stays out of service, so 300 can move up only in writer 0's line, where 100 was still
  // ahead of it.
  queues.remove(100);
  EXPECT_EQ(queues.rank(300), 0);
  EXPECT_EQ(queues.headWriter(300), 0);
}

TEST(WriterQueuesTest, NoSuitableWriterIsAnErrorWithTheJobsOwnWords) {
  WriterQueues queues({writer(40), writer(40)});
  struct Case {
    const char* medium;
    int speed;
    const char* error;
  };
  // A speed of 48 is above both writers' 40, DVD+RW has speed 0 on both, no writer knows a floppy,
  // and 40 just meets the limit.
  const Case cases[] = {
      {"CD-R", 48, "No 48x CD-R writer available!"},
      {"DVD+RW", 0, "No 0x DVD+RW writer available!"},
      {"floppy", 1, "No 1x floppy writer available!"},
      {"CD-R", 40, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { queues.addToSuitable(100, c.medium, c.speed); }), c.error) << c.medium << c.speed;
  }
  EXPECT_EQ(queues.rank(100), 0) << "only the last case joined";
}

TEST(WriterQueuesTest, HeadingOneQueueLeavesAllOthers) {
  WriterQueues queues({writer(8), writer(8), writer(8)});
  queues.addToSuitable(100, "CD-R", 0);  // heads all three
  queues.addToSuitable(200, "CD-R", 0);
  queues.remove(100);
  queues.addToSuitable(300, "CD-R", 0);
  EXPECT_EQ(queues.headWriter(300), -1) << "second everywhere";
  EXPECT_EQ(queues.headWriter(200), 0);
  EXPECT_EQ(queues.rank(300), 0) << "200 left queues 1 and 2";
  EXPECT_EQ(queues.headWriter(300), 1);
  queues.remove(200);
  EXPECT_EQ(queues.rank(200), kQueueCapacity);
  EXPECT_EQ(queues.rank(300), 0);
}

TEST(WriterQueuesTest, AFullQueueKeepsTheJobOutOfEveryQueue) {
  WriterQueues queues({writer(8), writer(8, 8)});
  // Only the second writer writes DVD+RW, so the first line stays empty while the second fills up.
  for (int n = 1; n <= kQueueCapacity; ++n) queues.addToSuitable(n, "DVD+RW", 0);  // the second one is full
  // The job joins the first queue, then meets the full one.
  EXPECT_EQ(errorOf([&] { queues.addToSuitable(6000, "CD-R", 0); }), "too many users at the same time");
  // Had the place in the first, empty line been kept after the error, the rank would be 0.
  EXPECT_EQ(queues.rank(6000), kQueueCapacity);
}

// The waiting client hears its distance at the first pass and whenever it
// shrinks, never the same figure twice.
TEST(WaitForServiceTest, TheRankIsReportedWhenItFalls) {
  WriterQueues queues({writer(8)});
  for (int n : {100, 200, 300}) queues.addToSuitable(n, "CD-R", 0);
  struct Waiter : ServiceWaiter {
    WriterQueues& queues;
    std::vector<int> ranks;
    int polls = 0;
    explicit Waiter(WriterQueues& q) : queues(q) {}
    void notifyRank(int rank) override { ranks.push_back(rank); }
    // The test has a single thread, so the jobs ahead must finish from inside the poll: the third
    // poll removes 100 and the sixth removes 200.
    bool pollCancel() override {
      // Each job ahead takes three polls to finish.
      if (++polls % 3 == 0) queues.remove(polls == 3 ? 100 : 200);
      return false;
    }
  } waiter(queues);
  EXPECT_FALSE(waitForService(queues, 0, 300, waiter));
  // Rank 0 is not reported: the wait then ends and returns false, meaning not cancelled.
  EXPECT_EQ(waiter.ranks, (std::vector<int>{2, 1}));
  EXPECT_EQ(waiter.polls, 6);
}

TEST(WaitForServiceTest, ACancelledWaitEndsBeforeItsTurn) {
  WriterQueues queues({writer(8)});
  queues.addToSuitable(100, "CD-R", 0);
  queues.addToSuitable(200, "CD-R", 0);
  struct Waiter : ServiceWaiter {
    std::vector<int> ranks;
    void notifyRank(int rank) override { ranks.push_back(rank); }
    bool pollCancel() override { return true; }
  } waiter;
  EXPECT_TRUE(waitForService(queues, 0, 200, waiter));
  EXPECT_EQ(waiter.ranks, std::vector<int>{1});
  // This waiter cancels at every poll, yet a job already at rank 0 gets its turn.
  EXPECT_FALSE(waitForService(queues, 0, 100, waiter)) << "the head waits for nothing";
}

}  // namespace
}  // namespace tav
