/*
 * Pins down how server lines are split and how names are escaped and unescaped. Parsing runs
 * through a table that compares every field of the result, while the other tests check single
 * calls. Inputs at the edge of a form, such as a lone tag or a cut-off escape, show what is passed
 * through unchanged.
 */
#include "client/wire.h"

#include <gtest/gtest.h>

namespace tav::client {
namespace {

struct LineCase {
  const char* line;
  LineKind kind;
  int writer;
  int code;
  const char* tool;
  const char* text;
};

TEST(ParseServerLine, SplitsTagKindAndText) {
  // "W2" has no blank after it, so it is a tool word and not a tag; "OK " is a reply with empty
  // text.
  const LineCase cases[] = {
      {"OK cdrecord success", LineKind::kOk, 0, 0, "", "cdrecord success"},
      {"OK ", LineKind::kOk, 0, 0, "", ""},
      {"ERR reservation timeout", LineKind::kError, 0, 0, "", "reservation timeout"},
      {"INFO Please insert a CD-R!", LineKind::kInfo, 0, 0, "", "Please insert a CD-R!"},
      {"W2 HINT percentDone 37.5", LineKind::kHint, 2, 0, "", "percentDone 37.5"},
      {"W10 101 cdrecord success (copy 2)", LineKind::kNumbered, 10, 101, "", "cdrecord success (copy 2)"},
      {"701 sector 17", LineKind::kNumbered, 0, 701, "", "sector 17"},
      {"W1 CDRECORD Track 01: 3 of 3 MB written", LineKind::kTool, 1, 0, "CDRECORD", "Track 01: 3 of 3 MB written"},
      {"TAVverify 2 MB, 1", LineKind::kTool, 0, 0, "TAVverify", "2 MB, 1"},
      // A word that merely starts with W is no tag.
      {"Wodim version", LineKind::kTool, 0, 0, "Wodim", "version"},
      {"W2", LineKind::kTool, 0, 0, "W2", ""},
      {"", LineKind::kTool, 0, 0, "", ""},
  };
  for (const LineCase& c : cases) {
    ServerLine parsed = parseServerLine(c.line);
    // EXPECT lets the loop go on after a mismatch, and the streamed line tells which case failed.
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.writer, c.writer) << c.line;
    EXPECT_EQ(parsed.code, c.code) << c.line;
    EXPECT_EQ(parsed.tool, c.tool) << c.line;
    EXPECT_EQ(parsed.text, c.text) << c.line;
  }
}

TEST(ParseServerLine, OnlyRepliesAreFinal) {
  EXPECT_TRUE(parseServerLine("OK connected").isFinal());
  EXPECT_TRUE(parseServerLine("ERR no open session").isFinal());
  // The kind word after the tag decides; an "OK" inside the text does not end a command.
  EXPECT_FALSE(parseServerLine("W1 HINT OK").isFinal());
  EXPECT_FALSE(parseServerLine("OKAY").isFinal());
}

TEST(EncodeArgument, EscapesBlanksPercentAndBytesOutsidePrintableAscii) {
  EXPECT_EQ(encodeArgument("docs/a.txt"), "docs/a.txt");
  EXPECT_EQ(encodeArgument("my file"), "my%20file");
  EXPECT_EQ(encodeArgument("100%"), "100%25");
  // Each byte is escaped by itself, so the two-byte character gives two escapes, and the tab keeps
  // its leading zero.
  EXPECT_EQ(encodeArgument("caf\xC3\xA9\t"), "caf%C3%A9%09");
  EXPECT_EQ(encodeArgument(""), "");
}

TEST(DecodeName, UndoesTheServersEncoding) {
  EXPECT_EQ(decodeName("my%20file"), "my file");
  EXPECT_EQ(decodeName("caf%u00E9"), "caf\xC3\xA9");
  EXPECT_EQ(decodeName("%25"), "%");
  // An escape without two hexadecimal digits after it is kept literally.
  EXPECT_EQ(decodeName("50%"), "50%");
  EXPECT_EQ(decodeName("%zz"), "%zz");
}

}  // namespace
}  // namespace tav::client
