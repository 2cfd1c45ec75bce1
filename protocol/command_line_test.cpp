/*
 * Pins down the text rules of the protocol: how arguments are decoded at both encoding levels, how
 * a line is split, which paths are refused, how names are encoded, which numbers are accepted and
 * how a reply line is ended. The decoding cases form a table run through one parameterized test;
 * the other tests stand alone and share no state.
 */
#include "protocol/command_line.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "protocol/wire.h"

namespace tav {
namespace {

struct DecodeCase {
  const char* text;
  int protocol;
  bool utf8;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case; without
// it the struct would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "\"" << c.text << "\" at level " << c.protocol; }

class DecodeArgument : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgument, GivesTheBytesTheClientMeant) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decodeArgument(c.text, c.protocol, c.utf8), c.expected) << c.text;
}

// The cases are named by their index because test names may hold only letters, digits and
// underscores, which the escape texts don't keep to. Inserting a case renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeArgument,
    ::testing::Values(
        // Level 4 and more: percent escapes.
        DecodeCase{"a%20b", 4, false, "a b"}, DecodeCase{"%41%6a", 4, false, "Aj"},
        DecodeCase{"%00x", 4, false, "_x"}, DecodeCase{"%u0000x", 4, false, "_x"},
        DecodeCase{"%E9", 4, true, "\xE9"},  // a byte stays a byte
        DecodeCase{"%u00E9", 4, true, "\xC3\xA9"}, DecodeCase{"%u00e9", 4, false, "\xE9"},
        DecodeCase{"%u20AC", 4, true, "\xE2\x82\xAC"}, DecodeCase{"%u20AC", 4, false, "_"},
        DecodeCase{"%u0041", 4, false, "A"},
        // Invalid escapes: "_", then one more character is skipped.
        DecodeCase{"%zzA", 4, false, "_zA"}, DecodeCase{"%4gB", 4, false, "_gB"},
        DecodeCase{"%uZZZZ", 4, false, "_ZZZ"}, DecodeCase{"%u12G4", 4, false, "_2G4"},
        // An escape at the very end ends the argument.
        DecodeCase{"ab%", 4, false, "ab"}, DecodeCase{"ab%u", 4, false, "ab"},
        DecodeCase{"ab%4", 4, false, "ab_"},
        // Level 3 and less: backslash escapes; percent is an ordinary byte.
        DecodeCase{"a\\_b", 3, false, "a b"}, DecodeCase{"a\\\\b", 3, false, "a\\b"},
        DecodeCase{"a\\%b", 1, false, "a%b"}, DecodeCase{"ab\\", 3, false, "ab"},
        DecodeCase{"a%20b", 3, false, "a%20b"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::to_string(info.index); });

TEST(SplitCommandLine, TakesTheCommandAndAtMostFiveDecodedArguments) {
  // The double blank must not produce an empty argument. "my%20disc" and "a" to "d" fill the five
  // places, so "e" and "f" are dropped, though the stored line keeps them.
  CommandLine c = splitCommandLine("setVolumeID  my%20disc a b c d e f", 4, false);
  EXPECT_EQ(c.command, "setVolumeID");
  ASSERT_EQ(c.count(), 5);
  EXPECT_EQ(c.arg(0), "my disc");
  EXPECT_EQ(c.arg(4), "d");
  EXPECT_EQ(c.arg(5), "");
  EXPECT_EQ(c.line, "setVolumeID  my%20disc a b c d e f");
}

TEST(SplitCommandLine, NeverDecodesTheCommandWord) {
  EXPECT_EQ(splitCommandLine("no%20op", 4, false).command, "no%20op");
  EXPECT_EQ(splitCommandLine("   ", 4, false).command, "");
}

TEST(CheckPath, RefusesOnlyAWholeDotDotComponent) {
  for (const char* bad : {"..", "../a", "a/..", "a/../b", "/..", "a//../"})
    EXPECT_THROW(checkPath(bad), Exception) << bad;
  // Dots that are only part of a longer component, as in "a/..b", are ordinary names, and an empty
  // path passes too.
  for (const char* good : {"a/..b", "..a/b", "a/b..", ".", "a/./b", ""}) EXPECT_NO_THROW(checkPath(good)) << good;
  try {
    checkPath("a/../b");
  } catch (const Exception& e) {
    // The message is compared as well, since an exception's text becomes the error reply.
    EXPECT_EQ(e.message(), "file name contains /../");
  }
}

TEST(EncodeName, SendsUtf8AsCodePointsAndOtherBytesAsThemselves) {
  EXPECT_EQ(encodeName("caf\xC3\xA9"), "caf%u00E9");
  // A lone E9 lacks its following bytes and therefore stays a byte, unlike the C3 A9 above.
  EXPECT_EQ(encodeName("caf\xE9"), "caf%E9");
  EXPECT_EQ(encodeName("100%"), "100%25");
  EXPECT_EQ(encodeName("a b~"), "a%20b~");
  EXPECT_EQ(encodeName("\xE2\x82\xAC"), "%u20AC");
  EXPECT_EQ(encodeName("\xE0\x80\x80"), "%E0%80%80");  // overlong form: bytes
  EXPECT_EQ(encodeName("\xC1\xA9"), "%C1%A9");
}

TEST(EncodeName, IsUndoneByTheLevelFourDecoding) {
  // The literal is split because a hex escape takes in every hex digit after it; unsplit, the "e"
  // would join "\x9F".
  std::string name = "Stra\xC3\x9F" "e 100% \xE2\x82\xAC";
  // Needs UTF-8 switched on: without it "%u20AC" would come back as "_".
  EXPECT_EQ(decodeArgument(encodeName(name), 4, true), name);
}

TEST(ParseDecimal, AcceptsDigitsThatFitAnInt) {
  EXPECT_EQ(parseDecimal("0"), 0);
  EXPECT_EQ(parseDecimal("2147483647"), 2147483647);
  // 2147483648 is one more than an int holds; the twenty digits would overflow even 64 bits if the
  // range were checked only at the end.
  for (const char* bad : {"", "-1", "+1", "1x", " 1", "2147483648", "99999999999999999999"})
    EXPECT_FALSE(parseDecimal(bad)) << bad;
}

TEST(WireLine, SendsExactlyOneLine) {
  EXPECT_EQ(wireLine("OK ", ""), "OK \n");
  // What follows the first line break is dropped; otherwise the client would take "second" for a
  // reply of its own.
  EXPECT_EQ(wireLine("ERR ", "first\nsecond"), "ERR first\n");
  EXPECT_EQ(wireLine("ERR ", "ends\n"), "ERR ends\n");
  EXPECT_EQ(wireLine("", "HINT x"), "HINT x\n");
}

}  // namespace
}  // namespace tav
