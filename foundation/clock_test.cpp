#include "foundation/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tav {
namespace {

// Tests of the daemon shorten its waits through the environment; nothing
// set there may make a wait longer or take a malformed value.
TEST(ShortenedWaitTest, OnlyANumberNoLargerThanTheWaitShortensIt) {
  const struct {
    const char* value;  // nullptr: unset
    int expected;
  } cases[] = {
      {nullptr, 10000}, {"250", 250}, {"0", 0}, {"10000", 10000}, {"10001", 10000},
      {"-5", 10000},    {"", 10000},  {"12ms", 10000}, {"99999999999999999999", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("TAV_TEST_SHORTENED_WAIT", c.value, 1);
    } else {
      ::unsetenv("TAV_TEST_SHORTENED_WAIT");
    }
    EXPECT_EQ(shortenedWait("TAV_TEST_SHORTENED_WAIT", 10000), c.expected);
  }
  ::unsetenv("TAV_TEST_SHORTENED_WAIT");
}

}  // namespace
}  // namespace tav
