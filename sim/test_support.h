// Test helpers for the simulated machine: a machine in a temporary
// directory (removed afterwards), made and driven with the built programs
// and the installed tools (run through the test support). Tests only.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav::sim::testing {

// Running programs and reading files come from the test support.
using tav::test::buildProgram;
using tav::test::CapturedRun;
using tav::test::readFile;
using tav::test::runCaptured;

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
  tav::test::TempDir root_{"tavsim-test"};
  std::string dir_;
};

// The contents of a file inside an ISO image (isoinfo -x), read at a
// session start when given.
std::string isoFile(const std::string& image, const std::string& path, long sessionStart = -1);

}  // namespace tav::sim::testing
