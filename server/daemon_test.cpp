/*
 * Checks how command-line arguments become daemon options and how the program name selects an
 * account tool.
 */
#include "server/daemon.h"

#include <gtest/gtest.h>

#include "server/account_tool.h"

namespace tav {
namespace {

std::optional<DaemonOptions> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "TAVserver");
  std::vector<char*> argv;
  // The pointers are taken only after the insert above, which may move the strings; args outlives
  // the call, so they stay valid throughout it.
  for (std::string& arg : args) argv.push_back(arg.data());
  return parseDaemonOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(DaemonOptions, TakesTheThreeOptionsAndNothingElse) {
  std::optional<DaemonOptions> options = parse({"--fg", "--config=/etc/x/config", "--stdout"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->foreground);
  EXPECT_TRUE(options->toStdout);
  EXPECT_EQ(options->configFile, "/etc/x/config");
  EXPECT_FALSE(parse({})->foreground);
  EXPECT_EQ(parse({"--config="})->configFile, "");
  // Each bad argument follows a valid --fg, so a single unknown one must reject the whole command
  // line.
  for (const char* bad : {"--help", "--fg=1", "fg", "--config", "-c"}) EXPECT_FALSE(parse({"--fg", bad})) << bad;
}

TEST(AccountTools, AreChosenByTheEndOfTheProgramName) {
  EXPECT_EQ(accountToolFor("/usr/local/bin/ROVododoro"), AccountTool::kAddAccount);
  EXPECT_EQ(accountToolFor("ZURarevor"), AccountTool::kChangePassword);
  EXPECT_EQ(accountToolFor("/usr/sbin/TAVserver"), AccountTool::kNone);
  // The tool's name is present but not at the end.
  EXPECT_EQ(accountToolFor("ROVododoro.sh"), AccountTool::kNone);
}

}  // namespace
}  // namespace tav
