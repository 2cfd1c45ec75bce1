/*
 * Checks the two functions that need no writer, the time estimate and the choice of the blanking
 * type, against tables of cases.
 */
#include "engine/media/blanking.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(BlankingTest, TheEstimateFollowsTheTypeTheDiscAndTheSpeed) {
  struct Case {
    const char* type;
    int blocks;
    int speed;
    int seconds;
  };
  // The second row has a disc size and still gives 249 * 12 / 10 = 298: the size has no part in a
  // fast blank.
  const Case cases[] = {
      {"fast", 0, 4, 82},             // (240 / 4 + 9) * 12 / 10
      {"fast", 359849, 0, 298},       // no speed counts as 1
      {"all", 359849, 8, 729},        // (359849 / 75 / 8 + 9) * 12 / 10
      {"session", 0, 8, 5760},        // no figure: 4800 * 12 / 10
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blankingEstimateSeconds(c.type, c.blocks, c.speed), c.seconds) << c.type << " " << c.speed;
  }
}

TEST(BlankingTest, TheBlankTypeIsAWordOfTheCommand) {
  struct Case {
    const char* line;
    const char* type;
  };
  // "blank fast all" pins the precedence of "all" over "fast"; "blankall" shows that the blank
  // before the word is required.
  const Case cases[] = {
      {"blank fast", "fast"},         {"blank all", "all"},        {"blank session", "session"},
      {"blank fast all", "all"},      {"blank", "help"},           {"blank quick", "help"},
      {"blankall", "help"},
  };
  for (const Case& c : cases) EXPECT_EQ(blankType(c.line), c.type) << c.line;
}

}  // namespace
}  // namespace tav
