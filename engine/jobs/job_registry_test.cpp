/*
 * Checks the numbering, phases, cancelling and history of the job registry. Each test makes its
 * own JobRegistry, so neither numbers nor counts carry over from one test to another. Times are
 * small made-up values passed in by the tests, which makes the recorded ends exact. The fixture
 * supplies a directory for the counter file and a minimal set of facts; the last test reads while
 * another thread writes.
 */
#include "engine/jobs/job_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/queues/writer_table.h"

namespace tav {
namespace {

class JobRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time from sharing a counter file.
    dir_ = std::filesystem::temp_directory_path() / ("job-registry-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    counter_ = (dir_ / "jobNumber").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static JobFacts facts(const std::string& kind) {
    JobFacts f;
    f.kind = kind;
    f.owner = "alice@10.0.0.7";
    return f;
  }

  std::filesystem::path dir_;
  std::string counter_;
};

TEST_F(JobRegistryTest, NumbersGrowAcrossRegistriesThroughTheCounterFile) {
  {
    // The inner block destroys the first registry, so the next one can learn the last number only
    // from the file.
    JobRegistry first;
    EXPECT_EQ(first.start(facts("blank"), counter_, 100)->number(), 1);
    EXPECT_EQ(first.start(facts("blank"), counter_, 100)->number(), 2);
  }
  // A restarted daemon goes on from the file.
  JobRegistry restarted;
  EXPECT_EQ(restarted.start(facts("burnSession"), counter_, 200)->number(), 3);
  std::ifstream file(counter_);
  int stored = 0;
  file >> stored;
  EXPECT_EQ(stored, 3);
}

TEST_F(JobRegistryTest, AnUnwritableCounterFileStillNumbersTheJobs) {
  JobRegistry registry;
  // The directory "missing" is not created, so the file can be neither read nor written. The
  // second job still gets 2, because last_ goes on in memory.
  std::string nowhere = (dir_ / "missing" / "jobNumber").string();
  EXPECT_EQ(registry.start(facts("blank"), nowhere, 1)->number(), 1);
  EXPECT_EQ(registry.start(facts("blank"), nowhere, 1)->number(), 2);
}

TEST_F(JobRegistryTest, PhasesFollowTheWriterAndTheEndMovesTheJobToTheEnded) {
  JobRegistry registry;
  std::shared_ptr<JobRecord> record = registry.start(facts("burnSession"), counter_, 100);
  // Puts the job in the lines of two writers, so that the empty queuedOn below shows that
  // holdWriter cleared them.
  record->queued({0, 1}, 2);
  WriterState writer;
  record->holdWriter(1);
  record->enter(JobPhase::kWaitingForMedium, 110);
  // From here on the writer's state changes reach the record as phases, without the test calling
  // enter.
  writer.state.listen(record.get());
  writer.state = kWriterMakingImage;
  writer.state = kWriterWriting;
  writer.state = kWriterWriting;  // no new phase
  // The listener is taken off before the writer becomes free, in the order of a real release.
  writer.state.listen(nullptr);
  writer.state = kWriterFree;  // after the release: not the job's any more

  JobSnapshot now = registry.running().at(0);
  std::vector<JobPhase> phases;
  for (const PhaseMark& mark : now.phases) phases.push_back(mark.phase);
  EXPECT_EQ(phases, (std::vector<JobPhase>{JobPhase::kQueued, JobPhase::kWaitingForMedium, JobPhase::kMakingImage,
                                           JobPhase::kWriting}));
  EXPECT_EQ(now.writers, std::vector<int>{1});
  EXPECT_TRUE(now.queuedOn.empty()) << "holding a writer, it waits in no line";
  EXPECT_FALSE(now.waiting());
  EXPECT_EQ(phaseName(now.phase()), std::string("writing"));

  registry.finish(record, "OK", true, 300);
  // The record has left the running jobs by now, so the call returns early: the result stays "OK",
  // the end stays 300 and the failure is not counted.
  registry.finish(record, "again", false, 400);  // a second end changes nothing
  EXPECT_TRUE(registry.running().empty());
  std::vector<JobSnapshot> ended = registry.ended(10);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].result, "OK");
  EXPECT_EQ(ended[0].end, 300);
  EXPECT_EQ(ended[0].phase(), JobPhase::kDone);
  std::vector<JobCount> counts = registry.counts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].kind, "burnSession");
  EXPECT_TRUE(counts[0].ok);
  EXPECT_EQ(counts[0].count, 1);
}

TEST_F(JobRegistryTest, OnlyAWaitingJobCanBeCancelled) {
  JobRegistry registry;
  // The three jobs stand for the two phases that can be cancelled and one that cannot; this one
  // stays in the kQueued phase its record began with.
  std::shared_ptr<JobRecord> queued = registry.start(facts("burnSession"), counter_, 1);
  std::shared_ptr<JobRecord> medium = registry.start(facts("burnSession"), counter_, 1);
  medium->enter(JobPhase::kWaitingForMedium, 2);
  std::shared_ptr<JobRecord> writing = registry.start(facts("burnSession"), counter_, 1);
  writing->enter(JobPhase::kWriting, 2);

  EXPECT_EQ(registry.requestCancel(queued->number()), JobRegistry::CancelResult::kCancelled);
  EXPECT_EQ(registry.requestCancel(medium->number()), JobRegistry::CancelResult::kCancelled);
  EXPECT_EQ(registry.requestCancel(writing->number()), JobRegistry::CancelResult::kNotWaiting);
  EXPECT_EQ(registry.requestCancel(99), JobRegistry::CancelResult::kNoSuchJob);
  EXPECT_TRUE(queued->cancelRequested());
  EXPECT_TRUE(medium->cancelRequested());
  EXPECT_FALSE(writing->cancelRequested());
  // A cancel only sets a flag, so the job stays in the list until it is finished. After that its
  // number is unknown to requestCancel, although the ended jobs still hold it.
  registry.finish(queued, "waiting for writer cancelled", false, 3);
  EXPECT_EQ(registry.requestCancel(queued->number()), JobRegistry::CancelResult::kNoSuchJob);
}

TEST_F(JobRegistryTest, EndedJobsKeepTheNewestOnly) {
  JobRegistry registry;
  // Makes 105 jobs, 5 more than are kept, so numbers 1 to 5 drop out and 105 down to 6 remain. The
  // empty path means that no counter file is written.
  for (size_t i = 0; i < JobRegistry::kKeptEnded + 5; ++i) {
    registry.finish(registry.start(facts("blank"), "", 1), "failed", false, 2);
  }
  std::vector<JobSnapshot> ended = registry.ended(1000);
  ASSERT_EQ(ended.size(), JobRegistry::kKeptEnded);
  EXPECT_EQ(ended.front().number, static_cast<int>(JobRegistry::kKeptEnded + 5));
  EXPECT_EQ(ended.back().number, 6);
  EXPECT_EQ(registry.ended(3).size(), 3u);
}

TEST_F(JobRegistryTest, ReadersTakeSnapshotsWhileTheJobChangesIt) {
  JobRegistry registry;
  std::shared_ptr<JobRecord> record = registry.start(facts("burnSession"), "", 1);
  std::atomic<bool> stop{false};
  std::thread job([&] {
    // The limit ends the loop even if the reader is slow, and bounds the list of phases, which
    // grows by one mark on each pass.
    for (int i = 0; !stop && i < 100000; ++i) {
      record->enter(i % 2 ? JobPhase::kWriting : JobPhase::kFixating, i);
      record->holdWriter(i % 3);
      record->releaseWriter((i + 1) % 3);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Writer numbers run from 0 to 2 and holdWriter adds none twice, so a consistent copy has at
    // most 3.
    for (const JobSnapshot& seen : registry.running()) EXPECT_LE(seen.writers.size(), 3u);
  }
  stop = true;
  job.join();
}

}  // namespace
}  // namespace tav
