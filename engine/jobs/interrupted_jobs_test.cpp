// What start-up makes of the discs a killed daemon left: their history
// lines, and the writers that tools of theirs still use.
#include "engine/jobs/interrupted_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/queues/writer_table.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "process/process.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

// The clock of the first test stands still here, so the durations can be worked out exactly.
constexpr time_t kNow = 1766290000;

TEST(InterruptedJobs, EachDiscGetsItsHistoryLinesOnceAtTheNextStart) {
  test::TempDir dir;
  // For alice the times are session, job and write start: 600 - 300 = 300 seconds give 00:05:00,
  // and the last 100 seconds 00:01:40. Bob's write start is 0, so his writing time is 00:00:00;
  // the 1 after it turns on his project texts.
  atomicWriteFile(dir / kRunningJobsFile,
                  "disc 0 S " + std::to_string(kNow - 600) + " " + std::to_string(kNow - 300) + " " +
                      std::to_string(kNow - 100) + " 0 alice _ _ _ _\n"
                      "disc 1 C " + std::to_string(kNow - 600) + " " + std::to_string(kNow - 300) + " 0 1 bob Bob_S - _ x\n");
  ManualClock clock(kNow);
  WriterTable table;
  InterruptedSettings settings;
  settings.logDir = dir.path();
  handleInterruptedJobs(settings, table, clock);
  std::string stamp = dateTime(kNow);
  EXPECT_EQ(test::readFile(dir / "sessions"),
            stamp + " alice                00:05:00 00:01:40 0 S interrupted\n" +
            stamp + " bob                  00:05:00 00:00:00 0 C interrupted Bob_S - _ x\n")
      << "the writing time up to the restart, none for a disc whose writing never began";
  std::vector<std::string> cdInfos = test::readLines(dir / "CDinfos");
  ASSERT_EQ(cdInfos.size(), 2u);
  EXPECT_TRUE(cdInfos[1].ends_with(" interrupted")) << cdInfos[1];
  EXPECT_EQ(test::readFile(dir / kRunningJobsFile), "");
  EXPECT_EQ(table[0].state, kWriterFree) << "no tool of the disc runs";
  // The record is empty now, so a second start must add no lines.
  handleInterruptedJobs(settings, table, clock);
  EXPECT_EQ(test::readLines(dir / "sessions").size(), 2u);
}

// Uses a real process as the tool. Its 30 seconds outlast the checks, and the test ends it itself.
TEST(InterruptedJobs, AWriterAToolStillUsesWaitsUntilTheToolEnds) {
  Process tool("/bin/sleep");
  tool.addArg("30");
  tool.start();
  // A tool is known by pid and start time together, since a pid alone can be given out again.
  RecordedTool running{tool.pid(), processStartTime(tool.pid()).value()};
  RecordedTool reused{tool.pid(), running.startTime + 1};  // the pid of another process now
  // Above the highest pid Linux hands out, so no process can have it.
  RecordedTool gone{999999999, 1};
  InterruptedDisc onWriter1, onWriter2;
  onWriter1.facts.writer = 1;
  // The ended tool comes first, to show that it is dropped while the running one still holds the
  // writer.
  onWriter1.tools = {gone, running};
  onWriter2.facts.writer = 2;
  onWriter2.tools = {reused};
  std::vector<HeldWriter> held = heldWriters({onWriter1, onWriter2});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].writer, 1);
  EXPECT_EQ(held[0].tools, (std::vector<RecordedTool>{running}));

  WriterTable table;
  holdWritersOfEarlierRun(held, table, 10);
  EXPECT_EQ(table[1].state, kWriterReserved);
  EXPECT_EQ(table[1].holderName(), kEarlierRunHolder);
  EXPECT_EQ(table.heldBy(std::this_thread::get_id()), std::nullopt) << "no thread holds it as its own";
  // Several polls of 10 ms pass in this time, so the watch has looked at the tool and kept the
  // writer reserved.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(table[1].state, kWriterReserved) << "held while the tool runs";
  tool.terminate();
  // The watch thread frees the writer at its next poll, hence the wait. It also keeps `table`
  // alive until the watch has made its last access to it.
  EXPECT_TRUE(test::eventually([&] { return table[1].state == kWriterFree; }));
}

}  // namespace
}  // namespace tav
