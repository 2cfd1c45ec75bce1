/*
 * Feeds transcripts of wodim output through the real parser into the watch and compares what
 * reaches a recording sink. Each test line passes the parser first and the watch second, as the
 * watch requires. Silence is simulated by calling the quiet handler directly, so no test waits for
 * real time. The lost-device test skips the parser, since the watch recognises those lines by
 * their text.
 */
#include "engine/cd/cdrecord_watch.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "process/process_line_reader.h"

namespace tav {
namespace {

using Events = std::vector<std::string>;

class RecordingWatchSink : public CdrecordWatchSink {
 public:
  void notify(std::string_view kind, std::string_view text) override {
    // Raw tool lines are dropped here, which keeps the expected lists down to hints and state
    // changes.
    if (kind == "HINT") events.push_back(std::string(text));
  }
  void percentage(int percent) override { events.push_back("% " + std::to_string(percent)); }
  void fifo(int percent) override { events.push_back("fifo " + std::to_string(percent)); }
  void fixating() override { events.push_back("state fixating"); }
  void repairScsi() override { events.push_back("repair"); }

  // Empties the record, so each check sees only the events since the previous one.
  Events take() { return std::exchange(events, {}); }
  Events events;
};

// wodim's standard output of a 19 MB data track written with -multi.
const char kDataRun[] =
    "Track 01: data    19 MB        \n"
    "Current Secsize: 2048\n"
    "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 349906\n"
    "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"
    "Last chance to quit, starting real write in    0 seconds. Operation starts.\n"
    "\rTrack 01:    0 of   19 MB written.\rTrack 01:    1 of   19 MB written (fifo 100%) [buf  99%]   9.0x."
    "\rTrack 01:   19 of   19 MB written (fifo  97%) [buf  99%]   9.4x.\n"
    "Track 01: Total bytes read/written: 20359168/20359168 (9941 sectors).\n"
    "Fixating...\n";

class CdrecordWatchTest : public ::testing::Test {
 protected:
  CdrecordWatchTest() : parser_(&medium_, clock_), watch_(sink_, parser_, medium_) {}

  void feed(std::string_view transcript) {
    for (const std::string& line : splitLines(transcript)) {
      EXPECT_FALSE(parser_.examine(line)) << line;
      EXPECT_TRUE(watch_.line(line)) << line;
    }
  }

  // The order of these members matters: the parser is built from the medium and the clock, and the
  // watch from the sink, the parser and the medium.
  ManualClock clock_{1766280000};
  MediumState medium_;
  CdrecordParser parser_;
  RecordingWatchSink sink_;
  CdrecordWatch watch_;
};

TEST_F(CdrecordWatchTest, ADataRunGivesCapacityProgressAndFixation) {
  feed(kDataRun);
  // First session: 359849 * 4 / 2 = 719698 in total, and (349906 - 11250) * 4 / 2 = 677312 free. 1
  // of 19 MB is 5 %. The closing "fifo 100" and "% 0" come from "Fixating...", not from a track
  // line.
  EXPECT_EQ(sink_.take(), (Events{"capacity 719698 719698 677312", "Track 01: 0 of 19", "% 0", "fifo 100",
                                  "Track 01: 1 of 19", "% 5", "fifo 100", "Track 01: 19 of 19", "% 100", "fifo 97",
                                  "fifo 100", "% 0", "state fixating", "fixating"}));
  // 150 / 8 = 18 seconds for a first session, 18 * 35 / 25 = 25 for a CD-R.
  ASSERT_EQ(parser_.fixationEstimate(), 25);
  EXPECT_EQ(watch_.waitSeconds(), 1);
  watch_.quiet();
  // One quiet second of an estimated 25 is 4 %.
  EXPECT_EQ(sink_.take(), (Events{"% 4", "percentDone 4"}));
  // Together with the call above this makes 25 quiet seconds, the whole estimate.
  for (int i = 0; i < 24; ++i) watch_.quiet();
  EXPECT_EQ(sink_.take().back(), "percentDone 100");
  EXPECT_EQ(watch_.waitSeconds(), 3600);
  // At 100 % the watch no longer ticks, so silence now counts as a timeout even though fixation
  // has not reported its end.
  EXPECT_THROW(watch_.quiet(), Exception);

  feed("Fixating time:    2.302s\n");
  // The finishing line repeats 100 % although the ticks had already reached it.
  EXPECT_EQ(sink_.take(), (Events{"% 100", "percentDone 100"}));
  watch_.finish(0);
  EXPECT_TRUE(sink_.take().empty());  // the disc stays open
}

TEST_F(CdrecordWatchTest, AClosedDiscAndAFurtherSessionsCapacity) {
  feed("Blocks total: 359849 Blocks current: 338506 Blocks remaining: 336861\n"
       "Starting to write CD/DVD at speed  48.0 in real TAO mode for single session.\n");
  // 336861 - 6750 free blocks after a further session's overhead.
  EXPECT_EQ(sink_.take(), (Events{"capacity 719698 677012 660222"}));
  watch_.finish(0);
  EXPECT_EQ(sink_.take(), (Events{"CD was closed"}));
}

TEST_F(CdrecordWatchTest, WritingSilenceIsATimeout) {
  feed("Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n");
  EXPECT_EQ(watch_.waitSeconds(), 3600);
  try {
    watch_.quiet();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "cdrecord timeout");
  }
}

TEST_F(CdrecordWatchTest, TheExitResultDecidesEvenAfterFixating) {
  feed(kDataRun);
  std::string sense =
      "CDB:  2A 00 00 00 0B BF 00 00 1F 00\n"
      "Sense Key: 0x3 Medium Error, Segment 0\n"
      "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n";
  // The sense lines arrive after "Fixating..." and must still supply the error text.
  feed(sense);
  try {
    watch_.finish(254);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "write error");
  }
}

TEST_F(CdrecordWatchTest, AFailureWithoutExplanation) {
  feed("CDB:  54 01 00 00 00 00 00 00 00 00\nSense Key: 0x3 Medium Error, Segment 0\nSense Code: 0x73 Qual 0x03 Fru 0x0\n");
  // The sense code carries no text in parentheses, so both non-zero results have to end in the
  // fallback message.
  for (int result : {255, 1015}) {
    try {
      watch_.finish(result);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "unknown cdrecord error");
    }
  }
}

TEST_F(CdrecordWatchTest, LostDeviceLinesRepairOnceThenEndTheRun) {
  const std::string lost = "wodim: No such device or address. Cannot send SCSI cmd via ioctl";
  // The eleventh line triggers the repair and still returns true; the run gets that one chance to
  // recover.
  for (int i = 1; i <= 11; ++i) EXPECT_TRUE(watch_.line(lost)) << i;
  EXPECT_EQ(sink_.take(), (Events{"repair"}));
  EXPECT_FALSE(watch_.line(lost));
  EXPECT_FALSE(watch_.line(lost));
  // Further lost-device lines must not start a second repair.
  EXPECT_TRUE(sink_.take().empty());
}

}  // namespace
}  // namespace tav
