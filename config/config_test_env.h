// Test fixture for the configuration: every test gets a temporary tree of
// its own (configuration, tool, log and spool directories, passwd and group
// files) and the environment variables the Config reads point into it; the
// variables are restored and the tree removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "foundation/exception.h"

namespace tav {

class ConfigTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"CONFIGDIR", "TAVserverConfig", "BINDIR", "TOOLSDIR", "LOGDIR",
                                               "SPOOLDIR", "PROJECTSDIR", "EXPORTDIR", "HTTPDIR", "HOME"};

  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tav-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const std::pair<const char*, const char*> dirs[] = {
        {"CONFIGDIR", "etc"},   {"BINDIR", "bin"},           {"TOOLSDIR", "tools"},   {"LOGDIR", "log"},
        {"SPOOLDIR", "spool"},  {"PROJECTSDIR", "projects"}, {"EXPORTDIR", "export"}, {"HTTPDIR", "http"}};
    for (const auto& [variable, dir] : dirs) {
      std::filesystem::create_directory(path(dir));
      ::setenv(variable, path(dir).c_str(), 1);
    }
    ::unsetenv("TAVserverConfig");
    std::filesystem::create_directory(path("usr-bin"));
    std::filesystem::create_directory(path("usr-local-bin"));
    write("group", "root:x:0:\ntavserve:x:4242:\nstaff:x:50:alice\n");
    write("passwd",
          "root:x:0:0:root:/root:/bin/sh\n"
          "tavserve:x:4243:4242::/var/TAVserver:/bin/false\n"
          "alice:x:1001:1001::/home/alice:/bin/sh\n");
    write("version", "Linux version 6.1.0 (gcc)\n");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(root_);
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

  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(path(relative), std::ios::binary) << text;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes the configuration file (and the root file when given) and loads them.
  std::unique_ptr<Config> load(const std::string& mainFile, std::optional<std::string> rootFile = std::nullopt) {
    write("etc/config", mainFile);
    if (rootFile) write("etc/config-root", *rootFile);
    return std::make_unique<Config>("", systemFiles());
  }

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The message of the Exception `action` throws, or "no exception".
template <class Action>
std::string thrownMessage(Action action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.message();
  }
  return "no exception";
}
#define TAV_THROWN_MESSAGE(expression) ::tav::thrownMessage([&] { (void)(expression); })

}  // namespace tav
