// Test fixture for the configuration: every test gets a temporary tree of
// its own (configuration, tool, log and spool directories, passwd and group
// files) and the environment variables the Config reads point into it; the
// variables are restored and the tree removed afterwards (test support).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/config.h"
#include "foundation/exception.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"

namespace tav {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> dirs[] = {
        {"CONFIGDIR", "etc"},   {"BINDIR", "bin"},           {"TOOLSDIR", "tools"},   {"LOGDIR", "log"},
        {"SPOOLDIR", "spool"},  {"PROJECTSDIR", "projects"}, {"EXPORTDIR", "export"}, {"HTTPDIR", "http"}};
    for (const auto& [variable, dir] : dirs) {
      test::makeDirectories(path(dir));
      environment_.set(variable, path(dir));
    }
    environment_.unset("TAVserverConfig");
    environment_.keep("HOME");  // tests may change it
    test::makeDirectories(path("usr-bin"));
    test::makeDirectories(path("usr-local-bin"));
    write("group", "root:x:0:\ntavserve:x:4242:\nstaff:x:50:alice\n");
    write("passwd",
          "root:x:0:0:root:/root:/bin/sh\n"
          "tavserve:x:4243:4242::/var/TAVserver:/bin/false\n"
          "alice:x:1001:1001::/home/alice:/bin/sh\n");
    write("version", "Linux version 6.1.0 (gcc)\n");
  }

  SystemFiles systemFiles() const {
    SystemFiles files;
    files.groupFile = path("group");
    files.passwdFile = path("passwd");
    files.procVersion = path("version");
    files.toolSearchDirs = {path("usr-bin"), path("usr-local-bin")};
    return files;
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string configPath() const { return path("etc/config"); }

  void write(const std::string& relative, const std::string& text) const { test::writeFile(path(relative), text); }
  std::string read(const std::string& relative) const { return test::readFile(path(relative)); }

  // Writes the configuration file (and the root file when given) and loads them.
  std::unique_ptr<Config> load(const std::string& mainFile, std::optional<std::string> rootFile = std::nullopt) {
    write("etc/config", mainFile);
    if (rootFile) write("etc/config-root", *rootFile);
    return std::make_unique<Config>("", systemFiles());
  }

  test::TempDir dir_{"tav-config"};
  const std::string root_ = dir_.path();
  // The variables the Config reads, restored when the test ends.
  test::ScopedEnvironment environment_;
};

using test::thrownMessage;

}  // namespace tav
