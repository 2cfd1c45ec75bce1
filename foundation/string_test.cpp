/*
 * Pins down the text types by what a caller sees: exact error texts, byte values, positions and
 * returned strings. Where the message counts, the exception is caught by hand, and the FAIL()
 * behind the call catches a call that returns normally; where only the type counts, EXPECT_THROW
 * does. The last test collects log lines in a local sink.
 */
#include "foundation/string.h"

#include <gtest/gtest.h>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"

#include <vector>

namespace tav {
namespace {

TEST(StringBufferTest, SubstringBoundsNameTheIndexes) {
  StringBuffer b("abc");
  try {
    b.substring(2, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 3");
  }
  EXPECT_EQ(b.substring(0, 3), "abc");
  EXPECT_THROW(b.substring(-1, 1), Exception);
  EXPECT_THROW(b.substring(0, 4), Exception);
}
}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(StringBufferTest, CharAccessBoundsErrors) {
  StringBuffer b("ab");
  try {
    b.charAt(2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "StringBuffer::charAt: index = 2, len = 2");
  }
  try {
    b.setCharAt(-1, 'x');
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "StringBuffer::setCharAt: index = -1, len = 2");
  }
}

TEST(StringTest, HighBytesAreOrdinaryCharacters) {
  String s("a\xe9\xff");
  EXPECT_EQ(s.length(), 3);
  // The cast is needed where char is signed: there the byte 0xff reads as -1 and would not equal
  // 255.
  EXPECT_EQ(static_cast<unsigned char>(s.charAt(2)), 0xff);
  EXPECT_EQ(s.indexOf("\xff"), 2);
  EXPECT_TRUE(String("\xe9").equalsIgnoreCase("\xe9"));
}

TEST(StringTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(String("HttpDir").equalsIgnoreCase("httpDIR"));
  EXPECT_EQ(String("abc").compareTo("ABC"), 0);
  EXPECT_LT(String("abc").compareTo("abd"), 0);
  EXPECT_GT(String("abcd").compareTo("ABC"), 0);
  // The texts first differ at index 6, where '.' (46) sorts below 's' (115), so the longer text
  // still comes first.
  EXPECT_LT(String("device.b").compareTo("devices"), 0);
}

TEST(StringTest, SearchAndDerive) {
  String s("a/b/c");
  EXPECT_EQ(s.indexOf("/"), 1);
  EXPECT_EQ(s.indexOf("/", 2), 3);
  EXPECT_EQ(s.lastIndexOf("/"), 3);
  EXPECT_EQ(s.indexOf("x"), -1);
  EXPECT_EQ(s.substring(2).str(), "b/c");
  EXPECT_EQ(s.replace('/', '_').str(), "a_b_c");
  EXPECT_EQ(String("aé").toUpperCase().str(), "Aé");
  EXPECT_EQ(String(static_cast<const char*>(nullptr)).str(), "<null>");
  // The int64_t overload has to carry 2^40 = 1099511627776 whole; joined to "x" and "-5" it gives
  // the expected text.
  EXPECT_EQ(String("x").append(int32_t{-5}).append(int64_t{1} << 40).str(), "x-51099511627776");
}

class CollectingSink : public DiagnosticSink {
 public:
  void log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
  void debug(const char*, const std::string&) override {}
  std::vector<std::string> lines;
};

TEST(StringBufferTest, LeakWarningWhenLiveCountPassesThreshold) {
  CollectingSink sink;
  registerDiagnosticSink(&sink);
  // With 10 buffers alive this makes 160 more, so the live count reaches 170 and passes 100 on the
  // way.
  std::vector<StringBuffer> many(StringBuffer::liveCount() + 150);
  registerDiagnosticSink(nullptr);
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ(sink.lines.front().rfind("1 StringBuffer: no = ", 0), 0u);
  EXPECT_NE(sink.lines.front().find(" existing = "), std::string::npos);
}

}  // namespace
}  // namespace tav
