/*
 * Checks the exact status lines of a reserved, a working and a free writer, with the time passed
 * in as a fixed number so that the time left is predictable.
 */
#include "engine/queues/writer_status.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(WriterStatusTest, EachWriterShowsWhatItDoes) {
  std::vector<WriterRecord> writers(3);
  writers[0].description = "TAVSIM CD-RW SIM-4824 1.00";
  writers[1].description = "TAVSIM DVD+-RW SIM-2016 1.00";
  writers[2].description = "X";
  WriterTable table;
  time_t now = 100000;
  table[0].state = kWriterReserved;
  table[0].setHolderName("alice@10.0.0.7");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
  table[0].reservationEnd = now + 3723;
  table[1].state = kWriterBlanking;
  table[1].percentage = 42;
  EXPECT_EQ(writerStatusTexts(table, writers, true, now),
            (std::vector<std::string>{"1 TAVSIM CD-RW SIM-4824 1.00 reserved by alice@10.0.0.7 01:02:03",
                                      "2 TAVSIM DVD+-RW SIM-2016 1.00 blanking 42%", "3 X free"}));
  table[0].reservationEnd = now - 5;  // the wait is over: never a negative time
  table[1].state = kWriterFixating;
  // The holder's name is still set; only showUsers keeps it out of the line.
  EXPECT_EQ(writerStatusTexts(table, writers, false, now)[0], "1 TAVSIM CD-RW SIM-4824 1.00 reserved 00:00:00");
  // The percentage stays 42 because assigning a state does not reset it.
  EXPECT_EQ(writerStatusTexts(table, writers, false, now)[1], "2 TAVSIM DVD+-RW SIM-2016 1.00 fixating 42%");
}

}  // namespace
}  // namespace tav
