/*
 * Feeds recorded tool output to CdrecordParser and to a real Cdrecord run, then checks the medium
 * figures, progress, sense reports and stop verdicts that come out. Helper functions and constants
 * hold the transcripts. The parser tests split them into lines and call examine() on each in
 * order, because the parser's answers build up from line to line. The process tests write a
 * transcript into a shell script and start that as the tool, so the same rules are reached through
 * readLine() or run(), where a verdict arrives as an Exception.
 */
#include "process/cdrecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "process/cdrdao.h"
#include "process/process_line_reader.h"
#include "foundation/exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

// wodim 1.1.11 writing a 20 MB image with -v -multi -tao speed=8 onto a blank
// 80-minute CD-R, standard error merged into standard output. Progress is
// redrawn with carriage returns, the grace time with backspaces.
std::string wholeWriteTranscript() {
  // The text stops inside the progress display, with the 0 MB line and no line end; the loop below
  // goes on from there with carriage returns. The sector counts agree with each other: 359849
  // total less the 9943 to be written gives the 349906 remaining.
  std::string t =
      "wodim: Operation not permitted. Warning: Cannot raise RLIMIT_MEMLOCK limits.\n"
      "TOC Type: 1 = CD-ROM\n"
      "scsidev: '/dev/sr0'\n"
      "devname: '/dev/sr0'\n"
      "scsibus: -2 target: -2 lun: -2\n"
      "Linux sg driver version: 3.5.27\n"
      "Wodim version: 1.1.11\n"
      "SCSI buffer size: 64512\n"
      "Device type    : Removable CD-ROM\n"
      "Version        : 0\n"
      "Response Format: 2\n"
      "Capabilities   : \n"
      "Vendor_info    : 'HL-DT-ST'\n"
      "Identification : 'DVDRAM GH24NSD1 '\n"
      "Revision       : 'LG00'\n"
      "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n"
      "Current: 0x0009 (CD-R)\n"
      "Profile: 0x001B (DVD+R) \n"
      "Profile: 0x000A (CD-RW) \n"
      "Profile: 0x0009 (CD-R) (current)\n"
      "Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\n"
      "Driver flags   : MMC-3 SWABAUDIO BURNFREE \n"
      "Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R\n"
      "Drive buf size : 2097152 = 2048 KB\n"
      "Beginning DMA speed test. Set CDR_NODMATEST environment variable if device\n"
      "communication breaks or freezes immediately after that.\n"
      "FIFO size      : 12582912 = 12288 KB\n"
      "Track 01: data    19 MB        \n"
      "Total size:       22 MB (02:12.57) = 9943 sectors\n"
      "Lout start:       22 MB (02:14/43) = 9943 sectors\n"
      "Current Secsize: 2048\n"
      "ATIP info from disk:\n"
      "  Indicated writing power: 5\n"
      "  Reference speed: 0\n"
      "  Is not unrestricted\n"
      "  Is not erasable\n"
      "  ATIP start of lead in:  -11077 (97:34/23)\n"
      "  ATIP start of lead out: 359849 (79:59/74)\n"
      "Disk type:    Long strategy type (Cyanine, AZO or similar)\n"
      "Manuf. index: 11\n"
      "Manufacturer: Mitsubishi Chemical Corporation\n"
      "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 349906\n"
      "Speed set to 1416 KB/s\n"
      "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"
      "Last chance to quit, starting real write in    2 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   1 seconds."
      "\b\b\b\b\b\b\b\b\b\b\b\b\b   0 seconds. Operation starts.\n"
      "Waiting for reader process to fill input buffer ... input buffer ready.\n"
      "Performing OPC...\n"
      "Starting new track at sector: 0\n"
      "\rTrack 01:    0 of   19 MB written.";
  // Starts at 1 because the text above already holds the 0 MB line, so the display shows each
  // megabyte from 0 to 19 once.
  for (int mb = 1; mb <= 19; ++mb) {
    char progress[96];
    // The speed's last digit is mb % 10, which varies the line without changing its length. A line
    // has about 65 characters, so the 96-byte buffer never cuts it.
    std::snprintf(progress, sizeof progress, "\rTrack 01: %4d of   19 MB written (fifo 100%%) [buf  99%%]   9.%dx.",
                  mb, mb % 10);
    t += progress;
  }
  // The leading line end closes the 19 MB progress line. The line after it also starts with "Track
  // 01:" and holds numbers, yet must not be taken for progress.
  t +=
      "\n"
      "Track 01: Total bytes read/written: 20359168/20359168 (9941 sectors).\n"
      "Writing  time:   15.381s\n"
      "Average write speed   8.9x.\n"
      "Min drive buffer fill was 99%\n"
      "Fixating...\n"
      "Fixating time:    2.302s\n"
      "wodim: fifo had 321 puts and 321 gets.\n"
      "wodim: fifo was 0 times empty and 129 times full, min fill was 99%.\n";
  return t;
}

// A TEST UNIT READY that fails as `cdrecord -inq -V` shows it.
std::string failingTestUnitReady(const char* keyLine, const char* codeLine) {
  // Both arguments come without a line end. The raw "Sense Bytes" stay at 02 / 3A 02 whatever is
  // passed, so a caller that passes another code proves that the parser reads the decoded lines.
  // The closing "cmd finished" line is printed for a failed command too and must not count as a
  // completion.
  return std::string(
             "\n"
             "Executing 'test unit ready' command on Bus 0 Target 0, Lun 0 timeout 40s\n"
             "CDB:  00 00 00 00 00 00\n"
             "Errno: 5 (Input/output error), test unit ready scsi sendcmd: no error\n"
             "CDB:  00 00 00 00 00 00\n"
             "status: 0x2 (CHECK CONDITION)\n"
             "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A 02 00 00 00 00\n") +
         keyLine + "\n" + codeLine +
         "\n"
         "Sense flags: Blk 0 (not valid) \n"
         "cmd finished after 0.000s timeout 40s\n";
}

// No Errno or Sense line stands between the CDB and "cmd finished", and that absence is what makes
// the command count as completed.
const char* const kGoodTestUnitReady =
    "\n"
    "Executing 'test unit ready' command on Bus 0 Target 0, Lun 0 timeout 40s\n"
    "CDB:  00 00 00 00 00 00\n"
    "cmd finished after 0.000s timeout 40s\n";

// The failing command is operation 0x54, the first byte of the CDB line. The sense lines carry no
// operation code, so the parser has to remember it from there.
const char* const kOpcFailure =
    "Performing OPC...\n"
    "Errno: 5 (Input/output error), send opc scsi sendcmd: no error\n"
    "CDB:  54 01 00 00 00 00 00 00 00 00\n"
    "status: 0x2 (CHECK CONDITION)\n"
    "Sense Bytes: 70 00 03 00 00 00 00 0A 00 00 00 00 73 03 00 00 00 00\n"
    "Sense Key: 0x3 Medium Error, Segment 0\n"
    "Sense Code: 0x73 Qual 0x03 (power calibration area error) Fru 0x0\n"
    "Sense flags: Blk 0 (not valid) \n"
    "cmd finished after 0.000s timeout 60s\n"
    "wodim: OPC failed.\n"
    "Writing  time:    0.043s\n";

// Two commands fail in turn, the write (0x2A) and then the closing of the session (0x5B), both
// with the same explanation. This lets a test tell the first failed operation from the last.
const char* const kWriteError =
    "\rTrack 01:    0 of   19 MB written.\rTrack 01:    1 of   19 MB written (fifo  99%) [buf  99%]  41.5x."
    "\rTrack 01:    4 of   19 MB written (fifo  99%) [buf  99%]  42.7x.\n"
    "write track data: error after 6158336 bytes\n"
    "Errno: 5 (Input/output error), write_g1 scsi sendcmd: no error\n"
    "CDB:  2A 00 00 00 0B BF 00 00 1F 00\n"
    "status: 0x2 (CHECK CONDITION)\n"
    "Sense Bytes: 70 00 03 00 00 00 00 0A 00 00 00 00 0C 00 00 00 00 00\n"
    "Sense Key: 0x3 Medium Error, Segment 0\n"
    "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n"
    "Sense flags: Blk 0 (not valid) \n"
    "resid: 63488\n"
    "cmd finished after 0.000s timeout 40s\n"
    "wodim: A write error occured.\n"
    "Fixating...\n"
    "Errno: 5 (Input/output error), close track/session scsi sendcmd: no error\n"
    "CDB:  5B 00 02 00 00 00 00 00 00 00\n"
    "Sense Key: 0x3 Medium Error, Segment 0\n"
    "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n";

// An unreadable table of contents is reported twice over: as a sense report for operation 0x43 and
// as plain messages. Neither may end the run.
const char* const kBlankToc =
    "Errno: 5 (Input/output error), read toc scsi sendcmd: no error\n"
    "CDB:  43 00 00 00 00 00 00 00 04 00\n"
    "status: 0x2 (CHECK CONDITION)\n"
    "Sense Bytes: 70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 00 00 00\n"
    "Sense Key: 0x5 Illegal Request, Segment 0\n"
    "Sense Code: 0x24 Qual 0x00 (invalid field in cdb) Fru 0x0\n"
    "Sense flags: Blk 0 (not valid) \n"
    "resid: 4\n"
    "cmd finished after 0.000s timeout 40s\n"
    "wodim: Cannot read TOC header\n"
    "wodim: Cannot read TOC/PMA\n";

// GoogleTest builds a new fixture for each test, so no parser state passes from one test to the
// next. Within a test the state is kept, and several tests call feed() repeatedly to rely on that.
class CdrecordParserTest : public ::testing::Test {
 protected:
  // Feeds every line of the text; returns the first verdict that ends the run.
  LineVerdict feed(const std::string& text) {
    // Stops at the first verdict, so lines after it are never examined. A test that expects no
    // verdict therefore also knows that its whole text was read.
    for (const std::string& line : splitLines(text)) {
      LineVerdict verdict = parser_.examine(line);
      if (verdict) return verdict;
    }
    // A default verdict has an empty error and so converts to false.
    return {};
  }

  // Stands still at 1000000, which makes the start and end times exact. The clock and the medium
  // are declared before the parser because it is constructed from them and keeps a reference and a
  // pointer to them.
  ManualClock clock_{1000000};
  MediumState medium_;
  CdrecordParser parser_{&medium_, clock_};
};

TEST_F(CdrecordParserTest, WholeWriteTranscript) {
  std::vector<int> written;
  std::vector<int> kinds;
  for (const std::string& line : splitLines(wholeWriteTranscript())) {
    ASSERT_FALSE(parser_.examine(line)) << line;
    kinds.push_back(parser_.lastLineKind());
    if (parser_.lastLineKind() == CdrecordParser::kTrackProgress) written.push_back(parser_.progress().writtenMB);
  }
  // Equality with 0 to 19 checks both directions: no redrawn line is lost, and neither the "Track
  // 01: data" announcement nor the "Total bytes" line is counted as progress.
  std::vector<int> everyMegabyte;
  for (int mb = 0; mb <= 19; ++mb) everyMegabyte.push_back(mb);
  EXPECT_EQ(written, everyMegabyte);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CdrecordParser::kBlockFigures), 1);
  // The kind belongs to the last line alone. It must fall back to kOtherLine, or a caller would
  // take a later message for a progress update.
  EXPECT_EQ(kinds.back(), CdrecordParser::kOtherLine);

  EXPECT_EQ(medium_.blocksTotal, 359849);
  EXPECT_EQ(medium_.blocksCurrent, 359849);
  EXPECT_EQ(medium_.blocksRemaining, 349906);
  EXPECT_EQ(medium_.sectorSize, 2048);
  EXPECT_EQ(medium_.manufacturerIndex, 11);
  EXPECT_FALSE(medium_.erasable);
  EXPECT_FALSE(medium_.singleSession);
  EXPECT_EQ(medium_.writingSpeed, 8);

  WriteProgress progress = parser_.progress();
  EXPECT_EQ(progress.writtenMB, 19);
  // The total is the announced track size of 19 MB, not the 22 MB of the "Total size" line; only
  // so can the percentage reach 100.
  EXPECT_EQ(progress.totalMB, 19);
  EXPECT_EQ(progress.fifo, 100);
  EXPECT_EQ(progress.percentage(), 100);
  EXPECT_TRUE(parser_.fixating());
  // (359849 - 349906 + 11250) / 75 / 8 + 9 seconds; fixation (150 / 8) * 35 / 25.
  EXPECT_EQ(parser_.writeStart(), 1000000);
  // Every division drops its remainder: 21193 / 75 = 282, 282 / 8 = 35, plus 9 is 44. For the
  // fixation 150 / 8 = 18, 18 * 35 = 630 and 630 / 25 = 25. Keeping the fractions until the end
  // would give 26 there.
  EXPECT_EQ(parser_.expectedEnd(), 1000000 + 44);
  EXPECT_EQ(parser_.fixationEstimate(), 25);
  EXPECT_EQ(parser_.firstErrorText(), std::nullopt);
}

TEST_F(CdrecordParserTest, TrackProgressAndFifo) {
  EXPECT_FALSE(feed("Track 01: data    40 MB        \n"));
  EXPECT_FALSE(feed("Track 01:   12 of   40 MB written (fifo  97%) [buf  99%]   9.0x.\n"));
  EXPECT_EQ(parser_.lastLineKind(), CdrecordParser::kTrackProgress);
  EXPECT_EQ(parser_.progress().writtenMB, 12);
  EXPECT_EQ(parser_.fifo(), 97);
  EXPECT_FALSE(feed("Track 01:   40 of   40 MB written.\n"));
  EXPECT_EQ(parser_.progress().writtenMB, 40);
  EXPECT_EQ(parser_.progress().totalMB, 40);
  // The line before has no fifo figure, and that reads as 100 rather than leaving the earlier 97
  // in place.
  EXPECT_EQ(parser_.fifo(), 100);
}

TEST_F(CdrecordParserTest, AudioTracksAddUpOverTheDisc) {
  // The figures are consistent: 6 and 5 seconds at 75 sectors each make 450 + 375 = 825, which is
  // 359849 - 359024.
  EXPECT_FALSE(feed(
      "Track 01: audio    1 MB (00:06.00) no preemp     \n"
      "Track 02: audio    0 MB (00:05.00) no preemp     \n"
      "Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359024\n"
      "Starting to write CD/DVD at speed   8.0 in real SAO mode for single session.\n"
      "Starting new track at sector: 0\n"
      "\rTrack 01:    0 of    1 MB written.\rTrack 01:    1 of    1 MB written (fifo 100%) [buf  99%]   9.0x.\n"
      "Track 01: Total bytes read/written: 1058400/1058400 (450 sectors).\n"
      "Starting new track at sector: 450\n"
      "\rTrack 02:    0 of    0 MB written.\n"));
  // Track 2 reports 0 MB, so the 1 can only come from the finished track 1. Without carrying
  // finished tracks over, progress would jump back to 0 here.
  EXPECT_EQ(parser_.progress().writtenMB, 1);
  EXPECT_EQ(parser_.progress().totalMB, 1);
  EXPECT_TRUE(medium_.singleSession);
}

TEST_F(CdrecordParserTest, BlankingStartsASingleSessionRun) {
  medium_.erasable = true;
  // Blanking announces itself with the same "Starting to write" line as a write, so session kind
  // and speed are taken from it. No block figures come first, and the last-chance line must still
  // let the run go on.
  EXPECT_FALSE(feed(
      "Starting to write CD/DVD at speed   4.0 in real BLANK mode for single session.\n"
      "Last chance to quit, starting real write in    2 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   0 seconds. "
      "Operation starts.\n"
      "Performing OPC...\n"
      "Blanking PMA, TOC, pregap\n"
      "Blanking time:    0.752s\n"));
  EXPECT_TRUE(medium_.singleSession);
  EXPECT_EQ(medium_.writingSpeed, 4);
}

TEST_F(CdrecordParserTest, ExpectedEndAndFixationEstimate) {
  // `end` is in seconds after the clock's present time, and `estimate` is in seconds too.
  struct Case {
    int total, current, remaining;
    bool erasable;
    const char* speedText;
    time_t end;
    int estimate;
  };
  // Second row traced: 338506 - 336861 + 6750 = 8395, / 75 = 111, / 4 = 27, plus 9 is 36; then 90
  // / 4 = 22 and 22 * 55 / 25 = 48. A first session is one whose current blocks equal the total.
  // Third row: 11250 / 75 = 150, plus 9, and 150 * 35 / 25 = 210; the speed of 0 must not become a
  // divisor.
  const std::vector<Case> cases = {
      // first session: (C - R + 11250) / 75 / S + 9, D = 150 / S
      {359849, 359849, 349906, false, "  8.0", 44, 25},
      // further session on a rewritable disc: + 6750, D = 90 / S, D * 55 / 25
      {359849, 338506, 336861, true, "  4.0", 36, 48},
      // a speed of 0 counts as 1
      {1000, 1000, 1000, false, "  0.0", 9 + 150, 210},
  };
  for (const Case& c : cases) {
    // The figures are set directly, so this test depends on the "Starting to write" rule alone and
    // not on the "Blocks total" one.
    MediumState medium;
    medium.blocksTotal = c.total;
    medium.blocksCurrent = c.current;
    medium.blocksRemaining = c.remaining;
    medium.erasable = c.erasable;
    CdrecordParser parser(&medium, clock_);
    parser.examine(std::string("Starting to write CD/DVD at speed ") + c.speedText + " in real TAO mode for multi session.");
    EXPECT_EQ(parser.expectedEnd() - clock_.now(), c.end) << c.speedText;
    EXPECT_EQ(parser.fixationEstimate(), c.estimate) << c.speedText;
  }
}

TEST_F(CdrecordParserTest, LastChanceStopsAWriteThatCannotSucceed) {
  struct Case {
    const char* name;
    const char* session;
    int remaining;
    bool warned;
    bool overburn;
    const char* error;
  };
  // The first two rows sit on either side of kMinBlocksForNextSession: 11249 stops the run and
  // 11250 passes. The third shows that a closing session is exempt, however little room is left.
  const std::vector<Case> cases = {
      {"no room for a further session", "multi", 11249, false, false, "restartWithoutMulti"},
      {"just room for a further session", "multi", 11250, false, false, ""},
      {"closing write", "single", 100, false, false, ""},
      {"data may not fit", "single", 100000, true, false, "may not fit"},
      {"overburning ignores the warning", "single", 100000, true, true, ""},
  };
  for (const Case& c : cases) {
    MediumState medium;
    CdrecordParser parser(&medium, clock_);
    parser.setOverburn(c.overburn);
    std::string text = "Blocks total: 359849 Blocks current: 20000 Blocks remaining: " + std::to_string(c.remaining) +
                       "\nStarting to write CD/DVD at speed   8.0 in real TAO mode for " + c.session + " session.\n";
    if (c.warned) text += "wodim: WARNING: Data may not fit on current disk.\n";
    // Neither the start line nor the warning gives a verdict by itself. The parser only notes them
    // and decides at the last-chance line, when session kind, room and warnings are all known.
    for (const std::string& line : splitLines(text)) ASSERT_FALSE(parser.examine(line)) << c.name;
    LineVerdict verdict = parser.examine("Last chance to quit, starting real write in    2 seconds.");
    EXPECT_EQ(verdict.error, c.error) << c.name;
    // Each refusal at this point also asks for the tool to be stopped, since it is still counting
    // down and would otherwise go on to write.
    EXPECT_EQ(verdict.terminateTool, *c.error != '\0') << c.name;
  }
}

TEST_F(CdrecordParserTest, LinesThatEndTheRun) {
  struct Case {
    const char* line;
    const char* error;
  };
  // One parser takes all three lines, so an earlier verdict must not influence the next. None asks
  // for the tool to be terminated, unlike the last-chance verdicts.
  for (const Case& c : {Case{"wodim: Cannot read first writable address", "can't read first writable address"},
                        Case{"Re-load disk and hit <CR>", "Hardware error. Try again!"},
                        Case{"wodim: Trying to use high speed medium on low speed writer.",
                             "Trying to use high speed medium on low speed writer."}}) {
    LineVerdict verdict = parser_.examine(c.line);
    EXPECT_EQ(verdict.error, c.error);
    EXPECT_FALSE(verdict.terminateTool);
  }
}

TEST_F(CdrecordParserTest, MediumFlagsFromTheTools) {
  EXPECT_FALSE(feed("  Is erasable\nCurrent Secsize: 2352\nManuf. index: 43\n"));
  EXPECT_TRUE(medium_.erasable);
  EXPECT_EQ(medium_.sectorSize, 2352);
  EXPECT_EQ(medium_.manufacturerIndex, 43);
  // This line also contains the word "erasable", so the rule has to look at the "not" and clear
  // the flag set above.
  EXPECT_FALSE(feed("  Is not erasable\n"));
  EXPECT_FALSE(medium_.erasable);

  EXPECT_FALSE(feed(kBlankToc));
  EXPECT_TRUE(parser_.tocUnreadable());
  EXPECT_EQ(parser_.firstErrorText(), "invalid field in cdb");
  // The table of contents and the session offset have separate flags; failing to read the first
  // must not set the second.
  EXPECT_FALSE(parser_.sessionOffsetUnreadable());
  EXPECT_FALSE(feed("wodim: Cannot read session offset\n"));
  EXPECT_TRUE(parser_.sessionOffsetUnreadable());
}

TEST_F(CdrecordParserTest, TestUnitReadyWithTrayOpen) {
  EXPECT_FALSE(feed(failingTestUnitReady("Sense Key: 0x2 Not Ready, Segment 0",
                                         "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0")));
  const ScsiEntry& entry = parser_.scsiEntry(0);
  EXPECT_EQ(entry.senseKey, 2);
  EXPECT_EQ(entry.senseCode, 0x3A);
  EXPECT_EQ(entry.senseQualifier, 2);
  EXPECT_EQ(entry.message, "medium not present - tray open");
  // Stays 0 although the text ends with "cmd finished": a command that reported sense has not
  // completed.
  EXPECT_EQ(entry.completed, 0);
  EXPECT_EQ(parser_.firstFailedOperation(), 0);
  EXPECT_TRUE(parser_.noMediumSeen());
  // There is no Mode Sense line in this text, so the tray position comes from the sense report
  // alone.
  EXPECT_EQ(parser_.tray(), 1);
  EXPECT_TRUE(parser_.mediumNotPresent());
  EXPECT_TRUE(parser_.noMediumWithTrayOpen());
  EXPECT_FALSE(parser_.trayClosed());
  EXPECT_FALSE(parser_.testUnitReadyCompleted());
  EXPECT_EQ(parser_.firstErrorText(), "medium not present - tray open");
}

TEST_F(CdrecordParserTest, ReadinessQueries) {
  struct Case {
    const char* codeLine;
    bool completed, becoming, notPresent, closed;
  };
  // The null row stands for a command that succeeds. In the last row the raw bytes still say 3A
  // 02, but the decoded code 0x04 decides, so the medium is not called absent and the tray stays
  // unknown.
  const std::vector<Case> cases = {
      {nullptr, true, false, false, false},
      {"Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0", false, false, true, true},
      {"Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0", false, true, false,
       false},
  };
  for (const Case& c : cases) {
    // A new parser for each case, because completions and tray position accumulate. The null
    // medium also exercises the mode without medium figures.
    CdrecordParser parser(nullptr, clock_);
    std::string text = c.codeLine == nullptr ? kGoodTestUnitReady
                                             : failingTestUnitReady("Sense Key: 0x2 Not Ready, Segment 0", c.codeLine);
    for (const std::string& line : splitLines(text)) parser.examine(line);
    EXPECT_EQ(parser.testUnitReadyCompleted(), c.completed);
    EXPECT_EQ(parser.becomingReady(), c.becoming);
    EXPECT_EQ(parser.mediumNotPresent(), c.notPresent);
    EXPECT_EQ(parser.trayClosed(), c.closed);
    EXPECT_FALSE(parser.noMediumWithTrayOpen());
  }
}

TEST_F(CdrecordParserTest, FirstFailedOperationGivesTheErrorText) {
  EXPECT_FALSE(feed(kOpcFailure));
  EXPECT_EQ(parser_.firstErrorText(), "power calibration area error");
  EXPECT_FALSE(feed(kWriteError));
  // Operations 0x2A and 0x5B failed later, but the first failure keeps its place, since later ones
  // are often just its consequences.
  EXPECT_EQ(parser_.firstFailedOperation(), 0x54);
  EXPECT_EQ(parser_.lastFailedOperation(), 0x5B);
  EXPECT_EQ(parser_.scsiEntry(0x2A).message, "write error");
  EXPECT_EQ(parser_.firstErrorText(), "power calibration area error");

  // A parser that never saw the OPC failure takes the write error as its first, which shows that
  // the text above came from order and not from the kind of operation.
  CdrecordParser writeOnly(&medium_, clock_);
  for (const std::string& line : splitLines(kWriteError)) writeOnly.examine(line);
  EXPECT_EQ(writeOnly.firstErrorText(), "write error");
}

TEST_F(CdrecordParserTest, ExplanationIsCutAt44Characters) {
  EXPECT_FALSE(feed("CDB:  2A 00\nSense Key: 0x3 Medium Error, Segment 0\n"
                    "Sense Code: 0x0C Qual 0x07 (an explanation that runs on for more than forty-four letters) Fru 0\n"));
  // The expected text is exactly 44 characters long and ends inside "forty-four".
  EXPECT_EQ(parser_.scsiEntry(0x2A).message, "an explanation that runs on for more than fo");
  // The closing bracket comes before the opening one, so there is no explanation between them; the
  // stored message must stay as it was.
  EXPECT_FALSE(feed("Sense Code: 0x0C Qual 0x07 )(\n"));
  EXPECT_EQ(parser_.scsiEntry(0x2A).message, "an explanation that runs on for more than fo");
}

TEST_F(CdrecordParserTest, ModeSenseGivesTheTrayOnlyOnce) {
  EXPECT_FALSE(feed("Mode Sense Data 00 76 00 00 00 00 00 00\n"));
  EXPECT_EQ(parser_.tray(), -1);  // today's drives report 0 whatever the tray does
  EXPECT_FALSE(feed("Mode Sense Data (converted) 33 00 71 00\nMode Sense Data 00 76 71 00\n"));
  EXPECT_EQ(parser_.tray(), 1);
  // Once a Mode Sense line has given a position, a later one with 70 in place of 71 no longer
  // changes it.
  EXPECT_FALSE(feed("Mode Sense Data 00 76 70 00\n"));
  EXPECT_EQ(parser_.tray(), 1);
}

TEST_F(CdrecordParserTest, NothingFailedButTheDataMayNotFit) {
  // The warning is remembered without ending the run. As no operation failed, it becomes the error
  // text.
  EXPECT_FALSE(feed(
      "wodim: WARNING: Data may not fit on current disk.\n"
      "wodim: Notice: Use -overburn option to write more than the official disk capacity.\n"));
  EXPECT_EQ(parser_.firstErrorText(), "may not fit");
}

TEST_F(CdrecordParserTest, ArbitraryBytesAreHarmless) {
  // The fixed seed makes mt19937 give the same sequence in each run, so a failure can be repeated.
  std::mt19937 random(20261220);
  const std::string alphabet = "0123456789abcdefxX:() %\r\n\b-BlocksTrackCDBSense Code Qual MB written of fifo";
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    // About one character in eight is an arbitrary byte; the others come from words and digits
    // that the rules look for, so that some lines get part of the way into a match.
    text += random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
  }
  // The leading line end separates these lines from the random text. They hold a number too large
  // for an int and two track sizes of 2147483647 each, whose sum must stop at the maximum instead
  // of overflowing.
  text += "\nTrack 1: 99999999999 of 99999999999 MB written\nTrack 1: data 2147483647\nTrack 1: data 2147483647\n";
  CdrdaoParser cdrdao(&medium_);
  for (const std::string& line : splitLines(text)) {
    parser_.examine(line);
    cdrdao.examine(line);
    // Random text may run on for long without a line end, so the splitter has to bound the length
    // of a line itself.
    ASSERT_LE(line.size(), LineSplitter::kCapacity);
  }
  EXPECT_GE(parser_.tray(), -1);
  EXPECT_LE(parser_.tray(), 1);
  EXPECT_EQ(parser_.progress().totalMB, 2147483647);
}

// Stand-in tools: a shell script that prints a transcript.
class CdrecordProcessTest : public ::testing::Test {
 protected:
  // The tool prints its arguments, then the transcript, then runs `tail`.
  std::string standIn(const std::string& transcript, const std::string& tail = "exit 0") {
    // The transcript goes into a file of its own, which spares its quotes, percent signs and
    // control characters from shell escaping. Both file names are fixed, so a second call in one
    // test replaces the first tool.
    std::string output = dir_ / "transcript";
    test::writeFile(output, transcript);
    std::string script = dir_ / "cdrecord";
    test::writeScript(script, "#!/bin/sh\necho \"args: $*\"\ncat '" + output + "'\n" + tail + "\n");
    return script;
  }

  // Uses the system clock, since a real child process is being waited for. The log is passed by
  // address and belongs to the fixture, which outlives the Cdrecord objects local to the tests.
  ProcessServices services() { return {&log_, &Clock::system(), 5}; }

  test::TempDir dir_{"cdrecord-test"};
  Log log_;  // not opened: the copy of the lines goes nowhere
  MediumState medium_;
};

TEST_F(CdrecordProcessTest, ReadsAWholeWriteFromTheTool) {
  Cdrecord cdrecord(standIn(wholeWriteTranscript()), "/dev/sr0", &medium_, services());
  cdrecord.start();
  EXPECT_EQ(*cdrecord.readLine(), "args: dev=/dev/sr0");
  // The body is empty because reading is enough: each line is examined on its way through
  // readLine(), which returns nothing at the end of the output.
  while (cdrecord.readLine()) {
  }
  EXPECT_EQ(cdrecord.getResult(), 0);
  EXPECT_EQ(cdrecord.progress().writtenMB, 19);
  EXPECT_EQ(medium_.blocksRemaining, 349906);
  EXPECT_TRUE(cdrecord.parser().fixating());
}

TEST_F(CdrecordProcessTest, LastChanceStopsTheToolBeforeItWrites) {
  // 11249 blocks are one too few for a further session. The last-chance text is followed by
  // backspaces and no newline, so the run can only be stopped in time if those end the line.
  std::string start =
      "Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11249\n"
      "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"
      "Last chance to quit, starting real write in   30 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b";
  // With exec the sleep takes the place of the shell, so stopping the tool reaches the sleeping
  // process itself and leaves no child behind.
  Cdrecord cdrecord(standIn(start, "exec sleep 30"), "/dev/sr0", &medium_, services());
  cdrecord.start();
  try {
    while (cdrecord.readLine(20)) {
    }
    FAIL() << "no stop";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "restartWithoutMulti");
  }
  EXPECT_EQ(cdrecord.getResult(), 1015);
}

TEST_F(CdrecordProcessTest, PromptOnTheInputDoesNotHangARun) {
  // wodim prints the prompt without a line end and reads its input; run()
  // closes that input, so the tool goes on and its next output ends the line.
  std::string tool = standIn("Re-load disk and hit <CR>", "timeout 5 head -c 1 >/dev/null; echo; exec sleep 30");
  Cdrecord cdrecord(tool, "/dev/sr0", &medium_, services());
  time_t started = ::time(nullptr);
  try {
    cdrecord.run();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Hardware error. Try again!");
  }
  // Less than the 5 seconds head would wait on an open input, so passing shows that the input was
  // really closed.
  EXPECT_LT(::time(nullptr) - started, 4);
  // This verdict does not set terminateTool, so the tool is still in its sleep after the
  // exception.
  EXPECT_TRUE(cdrecord.running());  // left to the destructor, which kills it
}

}  // namespace
}  // namespace tav
