#include "engine/queues/writer_table.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(WriterTableTest, OnlyAWritingWriterWithALowFifoStarves) {
  WriterTable table;
  EXPECT_FALSE(table.writerStarving());
  table[0].state = kWriterMakingImage;  // not burning: its fifo does not matter
  table[0].fifo = 0;
  table[1].state = kWriterWriting;  // burning with a full fifo
  EXPECT_FALSE(table.writerStarving());
  table[19].state = kWriterWriting;
  table[19].fifo = 99;
  EXPECT_TRUE(table.writerStarving());
}

}  // namespace
}  // namespace tav
