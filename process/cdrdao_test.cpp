/*
 * Feeds recorded and single cdrdao output lines to the parser without starting a process, then
 * checks the line kind, the progress figures and the data track flag. The transcript covers a
 * whole copy run, while the small tables cover the forms of one line.
 */
#include "process/cdrdao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process_line_reader.h"

namespace tav {
namespace {

// cdrdao 1.2.4 "copy -n --on-the-fly -v 2" (everything on standard error):
// the track list of the source, then progress lines ended by returns.
std::string copyTranscript() {
  std::string t =
      "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n"
      "/dev/sr0: HL-DT-ST DVDRAM GH24NSD1\tRev: LG00\n"
      "Using driver: Generic SCSI-3/MMC - Version 2.0 (options 0x0000)\n"
      "\n"
      "/dev/sr1: ASUS     DRW-24D5MT\tRev: 1.00\n"
      "Using driver: Generic SCSI-3/MMC (raw writing) - Version 2.0 (options 0x0000)\n"
      "\n"
      "\n"
      "Track   Mode    Flags  Start                Length\n"
      "------------------------------------------------------------\n"
      " 1      DATA    4      00:00:00(     0)     04:45:68( 21443)\n"
      "Leadout DATA    4      04:45:68( 21443)\n"
      "\n"
      "Starting on-the-fly CD copy at speed 8...\n"
      "Executing power calibration...\n"
      "Power calibration successful.\n"
      "Writing track 01 (mode MODE1/MODE1 )...\n";
  // Progress lines end in a carriage return alone, so splitLines has to treat that as a line end
  // for 41 separate lines to come out.
  for (int mb = 1; mb <= 41; ++mb) t += "Wrote " + std::to_string(mb) + " of 41 MB (Buffers 100%  98%).\r";
  t +=
      "\n"
      "Wrote 21443 blocks. Buffer fill min 100%/max 100%.\n"
      "Flushing cache...\n"
      "On-the-fly CD copying finished successfully.\n";
  return t;
}

TEST(CdrdaoParserTest, CopyTranscript) {
  MediumState medium;
  CdrdaoParser parser(&medium);
  std::vector<int> written;
  for (const std::string& line : splitLines(copyTranscript())) {
    parser.examine(line);
    if (parser.lastLineKind() == CdrdaoParser::kProgress) {
      written.push_back(parser.progress().writtenMB);
      EXPECT_EQ(parser.progress().totalMB, 41);
      EXPECT_EQ(parser.progress().fifo, 100);
    }
  }
  // The flag comes from the row of track 1 in the track list.
  EXPECT_TRUE(medium.firstTrackIsData);
  EXPECT_EQ(written.size(), 41u);
  EXPECT_EQ(written.back(), 41);
  // "Wrote 21443 blocks" yields one number where progress needs two, so it counts as another line
  // and leaves the last figures, 41 of 41, in place.
  EXPECT_EQ(parser.lastLineKind(), CdrdaoParser::kOtherLine);
  EXPECT_EQ(parser.progress().percentage(), 100);
}

TEST(CdrdaoParserTest, BufferFigureOfEveryProgressForm) {
  struct Case {
    const char* line;
    int written, total, fifo;
  };
  // Of two buffer figures the first counts, 87 and not 98. A line without one reports 100.
  for (const Case& c : {Case{"Wrote 5 of 41 MB (Buffers  87%  98%).", 5, 41, 87},
                        Case{"Wrote 12 of 41 MB (Buffer  97%).", 12, 41, 97},
                        Case{"Wrote 3 of 41 MB.", 3, 41, 100}}) {
    // A null medium is enough here, since progress is kept in the parser.
    CdrdaoParser parser(nullptr);
    parser.examine(c.line);
    EXPECT_EQ(parser.lastLineKind(), CdrdaoParser::kProgress) << c.line;
    EXPECT_EQ(parser.progress().writtenMB, c.written) << c.line;
    EXPECT_EQ(parser.progress().totalMB, c.total) << c.line;
    EXPECT_EQ(parser.progress().fifo, c.fifo) << c.line;
  }
}

TEST(CdrdaoParserTest, OnlyADataFirstTrackCounts) {
  // The first row fails on the word DATA; the second fits the pattern but has track number 2.
  for (const char* row : {" 1      AUDIO   0      00:00:00(     0)     04:45:68( 21443)",
                          " 2      DATA    4      04:45:68( 21443)     01:00:00(  4500)"}) {
    MediumState medium;
    CdrdaoParser parser(&medium);
    parser.examine(row);
    EXPECT_FALSE(medium.firstTrackIsData) << row;
  }
}

}  // namespace
}  // namespace tav
