/*
 * Checks the line splitter and the scanf-like scanner against tables of tool output and expected
 * results. Each splitter text goes through splitLines once and then through splitAll in every
 * piece size, so a line boundary that depended on how the bytes were cut into reads would show up.
 * A separate test follows hasLine while a line is still incomplete, and the scanner table compares
 * both the count and the values.
 */
#include "process/process_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process_scan.h"

namespace tav {
namespace {

// Every line the splitter gives for `bytes`, fed in pieces of `piece` bytes.
std::vector<std::string> splitAll(const std::string& bytes, size_t piece = 4096) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  size_t position = 0;
  // Lines are drained before each append, which empties the input buffer, so room() is not 0 and
  // every round makes progress.
  for (;;) {
    while (std::optional<std::string_view> line = splitter.next()) lines.emplace_back(*line);
    if (splitter.ended()) break;
    if (position >= bytes.size()) {
      splitter.markEnd();
      // Goes round once more, because markEnd may turn the remaining bytes into a last line.
      continue;
    }
    size_t count = std::min({piece, splitter.room(), bytes.size() - position});
    splitter.append(std::string_view(bytes).substr(position, count));
    position += count;
  }
  return lines;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineSplitterTest, LineEndsRedrawsAndTheLineLimit) {
  const std::string x4096(4096, 'x');
  // The long cases sit around the 4096-byte limit. 5000 bytes split into 4096 and 904. For 6403
  // bytes the cut leaves 2307; the first backspace ends that line and removes one character, the
  // next two remove two more, and the return ends a line of 2304. In the case with "ab", the "a"
  // kept by the redraw fills the limit together with 4095 further bytes, so the line feed after
  // them belongs to the cut.
  const std::vector<SplitCase> cases = {
      {"carriage return and line feed", "a\r\nb\n", {"a", "b"}},
      {"two line feeds", "a\n\nb\n", {"a", "b"}},
      {"three line feeds keep one empty line", "a\n\n\nb\n", {"a", "", "b"}},
      {"backspace redraw", "x 12%\b\b\b13%\n", {"x 12%", "x 13%"}},
      {"backspaces beyond the line", "ab\b\b\b\bc\n", {"ab", "c"}},
      {"what a redraw leaves at the end is no line", "x 12%\b\b\b", {"x 12%"}},
      {"last bytes without an end", "a\nrest", {"a", "rest"}},
      {"nothing", "", {}},
      {"cdrecord progress starts with a return",
       "sector: 0\n\rTrack 01:    0 of   19 MB written.\rTrack 01:    1 of   19 MB written (fifo 100%)\n",
       {"sector: 0", "", "Track 01:    0 of   19 MB written.", "Track 01:    1 of   19 MB written (fifo 100%)"}},
      {"cdrecord grace-time countdown",
       "Last chance to quit, starting real write in    2 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   1 seconds."
       "\b\b\b\b\b\b\b\b\b\b\b\b\b   0 seconds. Operation starts.\n",
       {"Last chance to quit, starting real write in    2 seconds.",
        "Last chance to quit, starting real write in    1 seconds.",
        "Last chance to quit, starting real write in    0 seconds. Operation starts."}},
      {"5000 bytes without an end", std::string(5000, 'x'), {x4096, std::string(904, 'x')}},
      {"a line feed after 4096 bytes belongs to the cut", x4096 + "\ny\n", {x4096, "y"}},
      {"a return after 4096 bytes ends an empty line", x4096 + "\ry\n", {x4096, "", "y"}},
      {"a redraw's rest counts towards the limit", "ab\b" + std::string(4095, 'y') + "\nz\n",
       {"ab", "a" + std::string(4095, 'y'), "z"}},
      {"backspaces behind a cut line", std::string(6403, 'z') + "\b\b\b\r",
       {std::string(4096, 'z'), std::string(2307, 'z'), std::string(2304, 'z')}},
  };
  for (const SplitCase& c : cases) {
    // Feeds the text in the largest pieces the splitter takes, as the reference for the loop
    // below.
    EXPECT_EQ(splitLines(c.bytes), c.lines) << c.name;
    // Where the tool's writes fall must not change the lines.
    for (size_t piece = 1; piece <= c.bytes.size() + 1; ++piece) {
      // ASSERT stops at the first failing size; otherwise one fault could be reported thousands of
      // times for the long texts. The + 1 in the loop's bound gives the empty text one round as
      // well.
      ASSERT_EQ(splitAll(c.bytes, piece), c.lines) << c.name << ", in pieces of " << piece;
    }
  }
}

TEST(LineSplitterTest, HasLineOnlyWhenALineIsComplete) {
  LineSplitter splitter;
  splitter.append("partial");
  EXPECT_FALSE(splitter.hasLine());
  EXPECT_FALSE(splitter.next());
  splitter.append(" line\rnext");
  EXPECT_TRUE(splitter.hasLine());
  EXPECT_EQ(*splitter.next(), "partial line");
  // "next" has been taken in by now but has no end yet, so it is not offered as a line.
  EXPECT_FALSE(splitter.hasLine());
  // The 4 bytes of "next" are already collected, so room() is the full 4096 again. The line is
  // complete after 4092 of the new bytes, and the last 4 wait in the buffer.
  splitter.append(std::string(splitter.room(), 'y'));
  EXPECT_TRUE(splitter.hasLine());  // a full buffer counts as a line
}

TEST(ScanLineTest, ReadsLikeScanf) {
  struct Case {
    const char* line;
    const char* pattern;
    int count;
    std::vector<int> values;
  };
  // A count below the number of conversions is an expected result: without the fifo part the
  // progress line gives 3 instead of 4, and "data" fails against "Total" after 1 value. A number
  // stops at the first byte that is no digit, so "8.0" reads as 8, and one too large for an int is
  // clamped to 2147483647.
  const std::vector<Case> cases = {
      {"CDB:  43 00 01", "CDB: %x", 1, {0x43}},
      {"Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0", "Sense Code: %x Qual %x", 2,
       {0x3A, 2}},
      {"Starting to write CD/DVD at speed   8.0 in real TAO mode", "Starting to write CD/DVD at speed %d", 1,
       {8}},
      {"Track 01:    1 of   19 MB written (fifo 100%) [buf  99%]   9.0x.",
       "Track %d: %d of %d MB written (fifo %d", 4, {1, 1, 19, 100}},
      {"Track 01:    0 of   19 MB written.", "Track %d: %d of %d MB written (fifo %d", 3, {1, 0, 19}},
      {"Track 01: Total bytes read/written: 20359168/20359168", "Track %d: data %d", 1, {1}},
      {" 1      DATA    4      00:00:00(     0)", "%d DATA %d", 2, {1, 4}},
      {"  Blocks total: 1", "Blocks total: %d", 0, {}},  // literals match from the first byte
      {"Manuf. index: 99999999999", "Manuf. index: %d", 1, {2147483647}},
      {"Manuf. index: -11", "Manuf. index: %d", 1, {-11}},
      {"", "CDB: %x", 0, {}},
  };
  for (const Case& c : cases) {
    ScannedValues scanned = scanLine(c.line, c.pattern);
    EXPECT_EQ(scanned.count, c.count) << c.line;
    // Only the listed values are compared; the slots after them are left unchecked.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(scanned.value[i], c.values[i]) << c.line;
  }
}

}  // namespace
}  // namespace tav
