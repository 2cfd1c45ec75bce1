/*
 * Checks the worker count, the sharing of copies between threads, the copies kept for first takes
 * and the final error text. Only the sharing test starts threads. The others make their calls in a
 * fixed order on one thread, so each expected count can be traced by hand.
 */
#include "engine/jobs/job_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/exception.h"

namespace tav {
namespace {

TEST(JobCopiesTest, WorkersAndRefusedCopies) {
  EXPECT_EQ(jobWorkers(3, 10, 3), 3);
  EXPECT_EQ(jobWorkers(2, 10, 1), 1);
  EXPECT_EQ(jobWorkers(10, 10, 20), 10);
  EXPECT_EQ(jobWorkers(1, 10, 0), 1);
  for (int copies : {0, -1, 11}) {
    try {
      jobWorkers(copies, 10, 3);
      // Reached only when no exception came, so a count that is let through fails the test by its
      // value.
      ADD_FAILURE() << copies;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "invalid number of copies " + std::to_string(copies) + " (1 to 10)");
    }
  }
}

TEST(JobCopiesTest, WorkersShareTheCopiesAndNumberThem) {
  JobCopies copies(40);
  std::vector<std::thread> workers;
  // Each thread appends to its own vector alone, so the numbers need no lock; they are read after
  // the joins.
  std::vector<std::vector<int>> numbers(4);
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&copies, &numbers, w] {
      while (copies.take()) numbers[w].push_back(copies.written());
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<int> all;
  for (const auto& n : numbers) all.insert(all.end(), n.begin(), n.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(all[i], i + 1);
  EXPECT_EQ(copies.failure(), std::nullopt);
}

// A fast worker gets no further copy while another has not had its first;
// once that one gives up, its copy is free.
TEST(JobCopiesTest, EachWorkersFirstCopyIsKeptForIt) {
  JobCopies copies(3, 2);
  // This leaves 2 remaining with 1 kept, and the next take leaves 1 remaining with 1 kept, so the
  // third finds nothing free.
  ASSERT_TRUE(copies.take(true));
  ASSERT_TRUE(copies.take());
  EXPECT_FALSE(copies.take()) << "the last copy waits for the second worker";
  copies.giveUp();
  EXPECT_TRUE(copies.take());
  EXPECT_FALSE(copies.take());

  JobCopies started(2, 2);
  ASSERT_TRUE(started.take(true));
  ASSERT_TRUE(started.take(true));
  EXPECT_FALSE(started.take(true));
}

TEST(JobCopiesTest, TheFinalReplySaysHowManyFailed) {
  JobCopies three(3);
  ASSERT_TRUE(three.take());
  three.written();
  ASSERT_TRUE(three.take());
  three.failed("write error");
  ASSERT_TRUE(three.take());
  three.failed("may not fit");
  EXPECT_FALSE(three.take());
  EXPECT_EQ(three.failure(), "2 of 3 copies failed: write error");

  JobCopies one(1);
  ASSERT_TRUE(one.take());
  one.failed("may not fit");
  EXPECT_EQ(one.failure(), "may not fit");
}

}  // namespace
}  // namespace tav
