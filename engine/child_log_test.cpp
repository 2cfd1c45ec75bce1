/*
 * Checks the complete path for ordinary and hostile owner ids and for run numbers around the
 * three-digit width.
 */
#include "engine/child_log.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace tav {
namespace {

TEST(ChildLogTest, TheOwnerIsOneComponentBelowTheLogDirectory) {
  time_t start = 1766284800;  // any time: the stamp is the connection's start
  std::string stampText = stamp(start);
  struct Case {
    const char* owner;
    int run;
    std::string path;
  };
  // An encoded slash is enough to keep "x/../../.." one name, while a bare ".." needs its dots
  // encoded; run 1000 keeps its four digits.
  const Case cases[] = {
      {"alice", 1, "/log/alice/" + stampText + ".001"},
      {"linux-1000-bob", 10, "/log/linux-1000-bob/" + stampText + ".010"},
      {"x/../../..", 100, "/log/x%2F..%2F..%2F../" + stampText + ".100"},
      {"..", 1000, "/log/%2E%2E/" + stampText + ".1000"},
  };
  for (const Case& c : cases) EXPECT_EQ(childLogPath("/log/", c.owner, start, c.run), c.path) << c.owner;
}

}  // namespace
}  // namespace tav
