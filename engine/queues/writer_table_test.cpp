/*
 * Checks which fifo levels count as starving, when a run of failed discs takes a writer out of
 * service, and how a state change is timed, announced and refused. Each test makes its own table
 * or entry, so nothing carries over from the process-wide one.
 */
#include "engine/queues/writer_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav {
namespace {

TEST(WriterTableTest, OnlyAWritingWriterWithALowFifoStarves) {
  WriterTable table;
  EXPECT_FALSE(table.writerStarving());
  table[0].state = kWriterMakingImage;  // not burning: its fifo does not matter
  table[0].fifo = 0;
  table[1].state = kWriterWriting;  // burning with a full fifo
  EXPECT_FALSE(table.writerStarving());
  // The last entry shows that the search covers the whole table, and 99 is the highest fill that
  // counts as starving.
  table[19].state = kWriterWriting;
  table[19].fifo = 99;
  EXPECT_TRUE(table.writerStarving());
}

TEST(WriterTableTest, TooManyFailedDiscsInARowTakeAWriterOutOfService) {
  struct Case {
    int maxInARow;
    std::vector<bool> discs;  // true: written, false: failed
    bool outOfService;
    long failed;
  };
  // The second case fails twice, writes one disc, then fails twice more: four failures in total,
  // but never three in a row.
  const Case cases[] = {
      {3, {false, false, false}, true, 3},
      {3, {false, false, true, false, false}, false, 4},  // a good disc ends the streak
      {0, {false, false, false, false}, false, 4},        // 0: never
      {1, {false}, true, 1},
  };
  for (const Case& c : cases) {
    WriterState writer;
    int tookOut = 0;
    for (bool written : c.discs) {
      if (written) {
        writer.discWritten();
      } else if (writer.discFailed(c.maxInARow)) {
        ++tookOut;
      }
    }
    EXPECT_EQ(writer.outOfService.load(), c.outOfService) << c.maxInARow;
    EXPECT_EQ(tookOut, c.outOfService ? 1 : 0) << "told once";
    EXPECT_EQ(writer.failedDiscs.load(), c.failed);
    if (c.outOfService) {
      EXPECT_EQ(writer.outOfServiceAfter.load(), c.maxInARow);
    }
    // Also called for writers that were never taken out, where it only clears the streak.
    writer.putInService();
    EXPECT_FALSE(writer.outOfService.load());
    EXPECT_EQ(writer.failedInARow.load(), 0);
  }
}

TEST(WriterTableTest, AStateChangeIsTimedAndToldToTheHoldersListener) {
  struct Recorder : WriterStateListener {
    std::vector<int> states;
    void writerStateChanged(int state, time_t since) override {
      states.push_back(state);
      EXPECT_GT(since, 0);
    }
  } recorder;
  WriterState writer;
  EXPECT_EQ(writer.state.since(), 0);
  int expected = kWriterFree;
  ASSERT_TRUE(writer.state.compare_exchange_strong(expected, kWriterReserved));
  EXPECT_GT(writer.state.since(), 0);
  // Taking the writer by compare_exchange_strong does not tell a listener, and this one is set
  // only afterwards, so the reserved state is not recorded.
  writer.state.listen(&recorder);
  writer.state = kWriterWriting;
  // Cleared before the writer is freed, which is why kWriterFree is missing from the recorded
  // states.
  writer.state.listen(nullptr);
  writer.state = kWriterFree;
  EXPECT_EQ(recorder.states, std::vector<int>{kWriterWriting});
  expected = kWriterFree;
  writer.state = kWriterReserved;
  // The exchange fails because the writer is already reserved, and it overwrites expected with the
  // state it found.
  EXPECT_FALSE(writer.state.compare_exchange_strong(expected, kWriterReserved));
  EXPECT_EQ(expected, kWriterReserved);
}

}  // namespace
}  // namespace tav
