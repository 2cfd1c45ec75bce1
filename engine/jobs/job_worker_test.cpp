/*
 * Checks that workers receive their queue numbers and set their done flags, even when their work
 * throws. Connection 7 gives the numbers 701 and 702, whose last two digits select flags 1 and 2.
 */
#include "engine/jobs/job_worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "engine/jobs/fake_job_client.h"
#include "foundation/exception.h"

namespace tav {
namespace {

TEST(JobWorkerTest, EveryWorkerEndsWithItsDoneFlagAlsoAfterAnError) {
  auto engine = std::make_shared<WriterEngine>(EngineSettings{}, WriterTable::instance(), Clock::system());
  testing::FakeJobClient client;
  client.number = 7;
  Job job(engine, client);
  std::mutex mutex;
  std::set<int> numbers;
  for (int k = 1; k < 3; ++k) {
    (new JobWorker(job, job.queueNumber(k), [&](int number) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        numbers.insert(number);
      }
      if (number == 702) throw Exception("reservation timeout");
    }))->start();
  }
  // Must come before the test's locals go, since the work uses them by reference.
  job.waitForWorkers(3);
  EXPECT_TRUE(job.done(1));
  EXPECT_TRUE(job.done(2));
  EXPECT_FALSE(job.done(3));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(numbers, (std::set<int>{701, 702}));
}

}  // namespace
}  // namespace tav
