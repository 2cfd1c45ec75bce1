// The local root of scripts/run-local, as a new user meets it: made on
// first use with the default files every data disc carries, and a start
// banner whose tavsim command works as printed.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

TEST(LocalRoot, TheFirstStartMakesTheDefaultFilesAndNamesAWorkingTavsimCommand) {
  TempDir dir("tav-local-root");
  std::string root = dir.path() + "/local";
  std::string output = dir.path() + "/output";
  int port = freeLoopbackPort();
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + dir.path(),
                                  "TAV_LOCAL_ROOT=" + root, "TAV_LOCAL_PORT=" + std::to_string(port)};
  pid_t pid = test::spawnProgram("/bin/sh", {std::string(TAV_SOURCE_DIR) + "/scripts/run-local", buildDirectory()},
                                 env, output, -1);
  ASSERT_GT(pid, 0);
  // The first start makes the machine and runs the tool checks: on a busy
  // machine under the sanitizers that has taken over 20 s.
  bool up = false;
  for (int i = 0; i < 900 && !up; ++i) {
    up = portListening(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string banner = readFile(output);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(up) << banner;

  EXPECT_EQ(readFile(root + "/config/default_files/README.txt"), "This disc was written by TAVserver.\n");
  std::smatch command;
  ASSERT_TRUE(std::regex_search(banner, command, std::regex("Simulated drives: TAVSIM_DIR=(\\S+) (\\S+/tavsim) list")))
      << banner;
  EXPECT_EQ(command[1].str(), root + "/sim");
  test::CapturedRun listed = test::runCaptured({command[2].str(), "list"}, {"TAVSIM_DIR=" + command[1].str()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("0 0,0,0 /dev/scd0 'TAVSIM'"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace tav::e2e
