// The record of the discs being written: what a job leaves in it while it
// runs its tools, and what the next start of the daemon finds there after
// a kill (a record that was never ended).
#include "engine/jobs/running_jobs.h"

#include <gtest/gtest.h>

#include "foundation/files.h"
#include "process/process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

// The write start stays 0 and the project texts stay empty, so a record line shows "0 0" after the
// job start and "_" for each text.
RunningDiscFacts discOf(const std::string& owner, int writer) {
  RunningDiscFacts facts;
  facts.writer = writer;
  facts.ownerId = owner;
  facts.kind = "S";
  facts.sessionTime = 1766280000;
  facts.jobStart = 1766280060;
  return facts;
}

class RunningJobsTest : public ::testing::Test {
 protected:
  // Reads the file itself, so the tests check what a later process would find, not the list in
  // memory.
  std::string record() const { return test::readFile(dir_ / kRunningJobsFile); }

  test::TempDir dir_;
};

// Follows one disc through begin, tool start, tool end and the handle's end, comparing the file
// after each step.
TEST_F(RunningJobsTest, ADiscIsRecordedWithItsToolsUntilItEnds) {
  RunningJobs jobs(dir_.path());
  std::atomic<time_t> writeStart{0};
  std::string kind = "S";
  {
    auto running = jobs.begin(discOf("alice", 1), &writeStart, &kind);
    EXPECT_EQ(record(), "disc 1 S 1766280000 1766280060 0 0 alice _ _ _ _\n");
    Process tool("/bin/sleep");
    tool.addArg("10");
    // Both values change before the tool starts and update() is not called: the start of the tool
    // alone must bring them into the record.
    writeStart = 1766280100;
    kind = "SD";
    tool.start();
    // Asked while the tool runs; after terminate() there would be no start time to compare with.
    std::optional<unsigned long long> started = processStartTime(tool.pid());
    ASSERT_TRUE(started);
    std::string withTool = "disc 1 SD 1766280000 1766280060 1766280100 0 alice _ _ _ _ " +
                           std::to_string(tool.pid()) + ":" + std::to_string(*started) + "\n";
    EXPECT_EQ(record(), withTool);
    std::vector<InterruptedDisc> discs = jobs.discs();
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_TRUE(toolStillRuns(discs[0].tools.at(0)));
    tool.terminate();
    EXPECT_EQ(record(), "disc 1 SD 1766280000 1766280060 1766280100 0 alice _ _ _ _\n") << "a reaped tool leaves it";
    // `discs` is a copy taken while the tool ran, so it still names the tool although the record
    // no longer does.
    EXPECT_FALSE(toolStillRuns(discs[0].tools.at(0)));
  }
  EXPECT_EQ(record(), "") << "the ended disc leaves the record";
}

// The handles of the first two discs stay alive while the file is read, which leaves the file as a
// kill would.
TEST_F(RunningJobsTest, TheNextStartFindsTheDiscsAKillLeftAndClearsThem) {
  RunningJobs killed(dir_.path());
  auto first = killed.begin(discOf("alice", 0));
  auto second = killed.begin(discOf("a b\tc", 2));
  {
    // This handle ends with its block, so its disc must be missing from what the restart finds.
    auto ended = killed.begin(discOf("carol", 1));
  }
  // A second object on the same directory plays the next process: it shares nothing with `killed`
  // but the file.
  RunningJobs restarted;
  std::vector<InterruptedDisc> discs = restarted.interruptedAtStartUp(dir_.path());
  ASSERT_EQ(discs.size(), 2u);
  EXPECT_EQ(discs[0].facts.ownerId, "alice");
  EXPECT_EQ(discs[0].facts.writer, 0);
  EXPECT_EQ(discs[1].facts.ownerId, "a_b_c") << "kept as the history line writes it";
  EXPECT_EQ(discs[1].facts.jobStart, 1766280060);
  EXPECT_EQ(record(), "");
  EXPECT_TRUE(restarted.interruptedAtStartUp(dir_.path()).empty()) << "found once";
}

TEST_F(RunningJobsTest, UnreadableLinesAndAMissingRecordNameNoDisc) {
  RunningJobs jobs;
  EXPECT_TRUE(jobs.interruptedAtStartUp(dir_.path()).empty());
  EXPECT_FALSE(test::fileExists(dir_ / kRunningJobsFile));
  // The first line keeps its disc and the tool 12:34. The second has a writer that is no number,
  // the third has 5 of the 12 fields, the fourth lacks the tag. The last is complete, with project
  // texts and no tools.
  atomicWriteFile(dir_ / kRunningJobsFile,
                  "disc 0 S 1 2 3 0 bob - - - - 12:34 x:1 -5:2\n"
                  "disc x S 1 2 3 0 bob - - - -\n"
                  "disc 0 S 1 2\n"
                  "garbage\n"
                  "disc 3 A 1 2 3 1 eve f t l c\n");
  std::vector<InterruptedDisc> discs = jobs.interruptedAtStartUp(dir_.path());
  ASSERT_EQ(discs.size(), 2u);
  EXPECT_EQ(discs[0].tools, (std::vector<RecordedTool>{{12, 34}})) << "only the well-formed tool";
  EXPECT_EQ(discs[1].facts.projectContents, "c");
  EXPECT_TRUE(discs[1].facts.projectInfo);
  // Writing the parsed disc gives back its line unchanged.
  EXPECT_EQ(runningJobsText({discs[1]}), "disc 3 A 1 2 3 1 eve f t l c\n");
}

}  // namespace
}  // namespace tav
