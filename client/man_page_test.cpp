// The man page renders without a warning and names every command and
// option that tav --help lists.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/programs.h"

namespace tav::client {
namespace {

const std::string kPage = std::string(TAV_SOURCE_DIR) + "/client/tav.1";

std::string renderedPage() {
  // The -P options go to the terminal driver and keep colour escapes and overstriking out of the
  // text, so that plain searches can find whole words.
  test::CapturedRun run = test::runCaptured({"groff", "-ww", "-man", "-Tutf8", "-P-cbou", kPage});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "groff warns";
  // Hyphens may come out as Unicode minus or hyphen signs.
  return std::regex_replace(run.out, std::regex("\xE2\x80\x90|\xE2\x88\x92"), "-");
}

TEST(ManPage, RendersWithoutWarnings) {
  // MAN_KEEP_STDERR asks man to keep the formatter's messages, which the check on err looks at.
  test::CapturedRun run = test::runCaptured({"man", "--warnings", "-l", kPage}, {"MANWIDTH=80", "MAN_KEEP_STDERR=1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(ManPage, ListsEveryCommandAndOptionOfTheHelp) {
  std::string page = renderedPage();
  std::set<std::string> options;
  // The empty string stands for tav --help itself, without a subcommand.
  for (const char* command : {"", "burn", "image", "blank", "copy", "writers", "status", "history", "account", "passwd"}) {
    std::vector<std::string> args = {test::buildProgram("tav")};
    if (*command) args.push_back(command);
    args.push_back("--help");
    test::CapturedRun help = test::runCaptured(args);
    ASSERT_EQ(help.status, 0) << command << help.err;
    if (*command) {
      // The line feed and seven spaces tie the match to the start of an indented line, so a
      // mention in running text does not count.
      EXPECT_NE(page.find(std::string("\n       ") + command), std::string::npos) << command;
    }
    // The long form comes first in the alternation. The set keeps one copy of an option that
    // several help texts repeat.
    std::regex option(R"((--[a-z][a-z-]*|-[a-z])\b)");
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
      options.insert((*it)[1].str());
  }
  // Guards against a pattern that finds nothing, which would let the next loop pass without
  // checking anything.
  EXPECT_GT(options.size(), 20u);
  for (const std::string& option : options) EXPECT_NE(page.find(option), std::string::npos) << option;
  for (const char* status : {"0", "1", "2", "3"})
    EXPECT_NE(page.find(std::string("\n       ") + status + "      "), std::string::npos) << "exit status " << status;
}

}  // namespace
}  // namespace tav::client
