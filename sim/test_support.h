// Test helpers for the simulated machine: a machine in a temporary
// directory (removed afterwards) and a way to run the built programs and
// the installed tools with their output and exit code. Tests only.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"

namespace tav::sim::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;   // exit code, or 128 + signal
  double seconds = 0;
};

// Runs a program (no shell) with the current environment plus `env`
// ("NAME=value"), in `cwd` when given; stdin is /dev/null.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& cwd = "");

// A program built by this project: $TAV_BUILD_DIR/bin/<name>.
std::string builtProgram(const std::string& name);

// A fresh machine in a temporary directory; TAVSIM_DIR points at it for
// every program the test runs. The directory is removed at the end.
class TempMachine {
 public:
  explicit TempMachine(const std::vector<std::string>& kinds = {"cd", "dvd"}, int speedup = 200);
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::string& dir() const { return dir_; }
  Machine machine() const { return Machine(dir_); }
  DriveState state(int drive) const;
  // A directory for the test's own files, inside the temporary directory.
  std::string scratch(const std::string& name) const;
  // Makes an ISO image of the files (name, contents) with genisoimage.
  std::string makeIso(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const;
  // Runs the control command on this machine; fails the test on an error.
  void tavsim(const std::vector<std::string>& args) const;

 private:
  std::string root_;
  std::string dir_;
};

std::string readFile(const std::string& path);
// The contents of a file inside an ISO image (isoinfo -x), read at a
// session start when given.
std::string isoFile(const std::string& image, const std::string& path, long sessionStart = -1);

}  // namespace tav::sim::testing
