/*
 * Checks the boolean words, the time forms and the tokenizer against fixed inputs. The tokenizer
 * test is one sequence on one object, so each expectation depends on the calls before it.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace tav {
namespace {

TEST(ParseBooleanTest, Table) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"1", true},     {"on", true},  {" \ton ", true}, {"TRUE", true}, {"0", false},
               {"off", false}, {"Off", false}, {"false\t", false}};
  for (const Case& c : cases) EXPECT_EQ(parseBoolean(c.text), c.value) << c.text;
  // Only outer blanks are trimmed, so "o n" keeps its inner one and is refused.
  for (const char* bad : {"yes", "", "2", "o n"}) {
    try {
      parseBoolean(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "invalid boolean");
    }
  }
}

TEST(TimeTextTest, Forms) {
  // The time texts are local, so the zone is fixed before the known time is formatted.
  setenv("TZ", "UTC", 1);
  tzset();
  time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(stamp(t), "20231114221320");
  EXPECT_EQ(dateTime(t), "20231114 22:13:20");
  EXPECT_EQ(now(t), "2023-11-14 22:13");
  // The current time varies, so only its length is checked: 10 + 1 + 5 characters.
  EXPECT_EQ(now().size(), 16u);
}

TEST(StringTokenizerTest, TokensAndDelimiterChange) {
  StringTokenizer t("  a b\t\tc:d:e");
  EXPECT_EQ(t.nextToken(), "a");
  EXPECT_EQ(t.nextToken(), "b");
  // The new set no longer skips the tab that followed "b".
  EXPECT_EQ(t.nextToken(":"), "\tc");
  EXPECT_EQ(t.nextToken(), "d");
  EXPECT_EQ(t.nextToken(), "e");
  EXPECT_FALSE(t.hasMoreTokens());
  EXPECT_THROW(t.nextToken(), NoSuchElementException);
}

}  // namespace
}  // namespace tav
