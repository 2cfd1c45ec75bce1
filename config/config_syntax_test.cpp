/*
 * Checks the line splitter through one helper that writes each reported line as
 * "number|key|value". The number shows which pieces were counted though not reported, and the bars
 * make empty keys and values visible.
 */
#include "config/config_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav {
namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  forEachConfigLine(text, [&](const ConfigLine& line) {
    out.push_back(std::to_string(line.number) + "|" + std::string(line.key) + "|" + std::string(line.value));
  });
  return out;
}

TEST(ConfigSyntaxTest, KeyAndValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"portNo=1", "1|portNo|1"},
      {"  portNo \t = =\t1 \t", "1|portNo|1"},
      {"portNo==1", "1|portNo|1"},
      {"portNo 1 2 = 3", "1|portNo|1 2 = 3"},
      {"value\r", "1|value\r|"},
      {"key=a\r", "1|key|a\r"},
      {"  #x=1", "1|#x|1"},
      {"=1", "1||1"},
      {"key", "1|key|"},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_EQ(got[0], expected) << text;
  }
}

TEST(ConfigSyntaxTest, SkippedLinesStillCount) {
  EXPECT_EQ(lines("#comment\n\n \t \n= \nb=2\n#c"), (std::vector<std::string>{"5|b|2"}));
}

TEST(ConfigSyntaxTest, LongLinesAreSplitIntoPieces) {
  // 1023 bytes fill the buffer; the line feed that follows is a line of its own.
  std::string exact = "k=" + std::string(1021, 'v') + "\nnext=1\n";
  EXPECT_EQ(lines(exact), (std::vector<std::string>{"1|k|" + std::string(1021, 'v'), "3|next|1"}));
  std::string longer = "k=" + std::string(2100, 'v') + "\n";
  std::vector<std::string> got = lines(longer);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "1|k|" + std::string(1021, 'v'));
  // A continued piece holds no separator, so its 1023 letters are read as a key with an empty
  // value.
  EXPECT_EQ(got[1], "2|" + std::string(1023, 'v') + "|");
  EXPECT_EQ(got[2], "3|" + std::string(2100 - 1021 - 1023, 'v') + "|");
}

TEST(ConfigSyntaxTest, NulEndsTheLine) {
  // The length 13 is given because a string made from the literal alone would stop at the NUL.
  EXPECT_EQ(lines(std::string("a=1\0junk\nb=2\n", 13)), (std::vector<std::string>{"1|a|1", "2|b|2"}));
}

}  // namespace
}  // namespace tav
