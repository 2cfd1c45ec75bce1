// Test fixture for the reload, the tool checks and the writer detection:
// the configuration tree of ConfigTest plus stand-in tools (small shell
// scripts that answer each argument list with a recorded transcript and
// write down how they were called), and the kernel files the detection
// reads (mounts, IDE media files, device nodes) in the same tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_env.h"

namespace tav {

// A shell script that prints a file and exits with a code for each argument
// list it knows ("$*"), and 255 for any other.
class StandInTool {
 public:
  StandInTool(std::string path, std::string dataDir) : path_(std::move(path)), dataDir_(std::move(dataDir)) {}

  StandInTool& on(const std::string& args, const std::string& output, int exitCode = 0) {
    answers_[args] = {output, exitCode};
    return *this;
  }
  // The calls are appended, one "$*" per line, to `path() + ".calls"`.
  void install() const {
    std::string script = "#!/bin/sh\necho \"$*\" >> '" + path_ + ".calls'\ncase \"$*\" in\n";
    int n = 0;
    for (const auto& [args, answer] : answers_) {
      std::string file = dataDir_ + "/" + std::to_string(n++) + "-" + baseName();
      std::ofstream(file, std::ios::binary) << answer.first;
      script += "'" + args + "') cat '" + file + "'; exit " + std::to_string(answer.second) + ";;\n";
    }
    script += "esac\nexit 255\n";
    std::ofstream(path_, std::ios::binary) << script;
    ::chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }

 private:
  std::string baseName() const { return path_.substr(path_.rfind('/') + 1); }

  std::string path_;
  std::string dataDir_;
  std::map<std::string, std::pair<std::string, int>> answers_;
};

class StandInToolsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    for (const char* dir : {"answers", "proc-ide", "dev"}) std::filesystem::create_directory(path(dir));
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
  std::vector<std::string> calls(const std::string& relative) const {
    std::vector<std::string> lines;
    std::ifstream in(path(relative) + ".calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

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
