/*
 * Drives the retry loop with scripted failures and compares the order of write, eject and load
 * calls as well as the error that finally escapes. No drive is involved: the three actions only
 * record their names and throw where the script says so.
 */
#include "engine/cd/cdrecord_retries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.h"

namespace tav {
namespace {

// A writing run that fails with the given messages, one per run.
struct ScriptedRuns {
  std::vector<std::string> errors;
  std::vector<std::string> calls;
  size_t runs = 0;

  CdrecordRetryActions actions() {
    return {[this](bool closeCD) {
              calls.push_back(closeCD ? "write closing" : "write multi");
              size_t run = runs++;
              // The call is recorded before the throw, so failed runs show up too; a run beyond
              // the end of the list succeeds.
              if (run < errors.size() && !errors[run].empty()) throw Exception(errors[run]);
            },
            [this] {
              calls.push_back("eject");
              // Ejecting fails in every case, so each expected "load" also proves that an eject
              // error is swallowed.
              throw Exception("eject failed");
            },
            [this] { calls.push_back("load"); }};
  }
};

TEST(CdrecordRetriesTest, RetriesByTheError) {
  struct Case {
    std::vector<std::string> errors;  // "" succeeds
    std::vector<std::string> calls;
    std::string thrown;  // empty: the writing succeeded
  };
  const std::string pca = "power calibration area error";
  // The last case mixes both errors: the restart message arrives at run 2, where only run 1 would
  // earn a closing write.
  const Case cases[] = {
      {{""}, {"write multi"}, ""},
      {{"restartWithoutMulti", ""}, {"write multi", "write closing"}, ""},
      {{"restartWithoutMulti", "restartWithoutMulti"}, {"write multi", "write closing"}, "restartWithoutMulti"},
      {{pca, pca, ""}, {"write multi", "eject", "load", "write multi", "eject", "load", "write multi"}, ""},
      {{pca, pca, pca}, {"write multi", "eject", "load", "write multi", "eject", "load", "write multi"}, pca},
      {{"write error"}, {"write multi"}, "write error"},
      {{pca, "restartWithoutMulti"}, {"write multi", "eject", "load", "write multi"}, "restartWithoutMulti"},
  };
  for (const Case& c : cases) {
    ScriptedRuns runs{c.errors, {}, 0};
    std::string thrown;
    try {
      writeWithRetries(false, runs.actions());
    } catch (const Exception& e) {
      thrown = e.message();
    }
    EXPECT_EQ(thrown, c.thrown) << c.errors[0];
    EXPECT_EQ(runs.calls, c.calls) << c.errors[0];
  }
  // A closing job stays closing.
  ScriptedRuns closing{{""}, {}, 0};
  writeWithRetries(true, closing.actions());
  EXPECT_EQ(closing.calls, std::vector<std::string>{"write closing"});
}

}  // namespace
}  // namespace tav
