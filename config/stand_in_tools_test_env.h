// Test fixture for the reload, the tool checks and the writer detection:
// the configuration tree of ConfigTest plus stand-in tools (the test
// support's scripts that answer each argument list with a recorded
// transcript and write down how they were called), and the kernel files the detection
// reads (mounts, IDE media files, device nodes) in the same tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_test_env.h"
#include "tests/support/stand_in_tool.h"

namespace tav {

using test::StandInTool;

class StandInToolsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* dir : {"answers", "proc-ide", "dev"}) test::makeDirectories(path(dir));
    write("mounts", "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n");
    write("etc/accounts", "");
    // The daemon's account is the one the test runs as, so the identity
    // check passes.
    if (::geteuid() != 0) {
      write("passwd", read("passwd") + "tester:x:" + std::to_string(::geteuid()) + ":" +
                          std::to_string(::getegid()) + "::/tmp:/bin/sh\n");
      write("group", read("group") + "testers:x:" + std::to_string(::getegid()) + ":\n");
    }
    write("etc/config-root", runsAsRoot() ? "user root\ngroup root\n" : "user tester\ngroup testers\n");
  }

  static bool runsAsRoot() { return ::geteuid() == 0; }

  SystemFiles files() const {
    SystemFiles files = systemFiles();
    files.procMounts = path("mounts");
    files.procIdeDir = path("proc-ide");
    files.deviceDir = path("dev");
    files.resmgrFiles = {path("resmgr-socket")};
    return files;
  }

  // A stand-in at a path below the tree ("tools/cdrecord", "bin/sox").
  StandInTool tool(const std::string& relative) const { return StandInTool(path(relative), path("answers")); }
  // The argument lists a stand-in was called with, in order.
  std::vector<std::string> calls(const std::string& relative) const { return tool(relative).calls(); }

  // Every tool of a reload but cdrecord, each answering as the installed one
  // would; with `rootTools` the ones that must run as root have the
  // set-user-id bit (they belong to root when the test runs as root).
  void installSupportingTools(bool rootTools) const {
    tool("tools/mkisofs").on("-version", "mkisofs 2.01 (UTF-8)\n").install();
    tool("bin/growisofs").on("-version", "* growisofs by <appro@fy.chalmers.se>, version 7.1,\n").install();
    tool("bin/sox").on("", "sox:      SoX v14.4.2\n", 1).install();
    tool("bin/REVuvodAzaz").on("-listIDEDevices", "").install();
    for (const char* other : {"bin/dvd+rw-format", "bin/dvd+rw-mediainfo", "bin/setScheduler", "bin/TAVverify",
                              "bin/dvd+rw-format-dummy", "bin/growisofs-dummy", "bin/TAVverify-dummy"}) {
      tool(other).install();
    }
    if (!rootTools) return;
    for (const char* rootTool : {"tools/mkisofs", "bin/setScheduler", "bin/TAVverify"}) {
      ::chmod(path(rootTool).c_str(), 04750);
    }
  }

  std::unique_ptr<Config> makeConfig(const std::string& mainFile = "") {
    write("etc/config", mainFile.empty() ? "# test\n" : mainFile);
    return std::make_unique<Config>("", files());
  }
};

}  // namespace tav
