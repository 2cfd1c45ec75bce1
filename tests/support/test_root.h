// A daemon's root in a temporary directory: configuration directory with
// "config" and a "-root" file naming the current user and group, spool,
// log, projects, export and web directories, a folder of stand-in programs
// that comes first on PATH, and a simulated machine (a CD writer and a DVD
// writer) made with this build's tavsim. Used by the end-to-end harness
// and by in-process tests of the subsystems that need a whole root.
// Removed with everything in it at the end; belongs to the test's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav::test {

class TestRoot {
 public:
  TestRoot();

  const std::string& path() const { return dir_.path(); }
  std::string configDir() const { return dir_ / "config"; }
  std::string configFile() const { return dir_ / "config/config"; }
  std::string accountsFile() const { return dir_ / "config/accounts"; }
  std::string greetingFile() const { return dir_ / "config/greeting"; }
  std::string logDir() const { return dir_ / "log"; }
  std::string spoolDir() const { return dir_ / "spool"; }
  std::string projectsDir() const { return dir_ / "projects"; }
  std::string exportDir() const { return dir_ / "export"; }
  std::string httpDir() const { return dir_ / "http"; }
  std::string toolsDir() const { return dir_ / "tools"; }
  std::string standInDir() const { return dir_ / "standin"; }
  std::string pidFile() const { return dir_ / "TAVserver.pid"; }
  // The simulated machine: a CD writer and a DVD writer (tavsim's default).
  std::string simDir() const { return dir_ / "sim"; }

  // The configuration every root starts with: simulated writers.
  static std::vector<std::string> defaultConfig();

  // Lines of the configuration file ("key value"), in addition to the
  // default lines (a line replaces the default of its key) and the port
  // that a daemon adds. Rewrites the file.
  void setConfig(std::vector<std::string> lines);
  void addConfig(std::string line);
  // Writes the configuration file: the lines, then "portNo <port>" when
  // the port is not 0.
  void writeConfig(int port = 0);

  // An executable script in the stand-in folder (first on the daemon's
  // PATH), e.g. a "mail" that records what it was given.
  void writeStandIn(std::string_view name, std::string_view script);

  // The daemon's environment: PATH, CONFIGDIR, LOGDIR, SPOOLDIR,
  // PROJECTSDIR, EXPORTDIR, HTTPDIR, BINDIR, TOOLSDIR, pidFile and
  // TAVSIM_DIR, plus `extra` ("NAME=value"; a later entry replaces an
  // earlier one).
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
  // The same variables set in this process, for tests that run the
  // subsystems in-process.
  void exportEnvironment() const;

 private:
  void makeSimulatedMachine();
  static void linkProgram(const std::string& target, const std::string& link);

  TempDir dir_;
  std::vector<std::string> configLines_;
};

// Runs a program to its end with the root's environment (see runProgram).
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args, const TestRoot& root,
                         std::string_view input = {});

}  // namespace tav::test
