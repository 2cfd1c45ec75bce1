/*
 * Sets up a simulated machine on disk and runs the real command-line tools against it. The
 * constructor creates the machine first and then points the process environment at it; after that,
 * `state` reads back from the directory what the programs left there.
 */
#include "sim/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/control.h"

namespace tav::sim::testing {

// The environment is process-wide, so it names the machine constructed last.
TempMachine::TempMachine(const std::vector<std::string>& kinds, int speedup) : dir_(root_ / "machine") {
  createMachine(dir_, kinds, speedup);
  ::setenv(kMachineDirVariable, dir_.c_str(), 1);
  ::unsetenv(kSpeedupVariable);
}

TempMachine::~TempMachine() = default;

DriveState TempMachine::state(int drive) const {
  Machine m(dir_);
  return m.store(findDrive(m, std::to_string(drive))).read();
}

std::string TempMachine::scratch(const std::string& name) const {
  std::string path = root_ / name;
  tav::test::makeDirectories(path);
  return path;
}

std::string TempMachine::makeIso(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const {
  std::string source = scratch(name + ".src");
  for (auto& [file, contents] : files) tav::test::writeFile(source + "/" + file, contents);
  std::string image = root_ / (name + ".iso");
  CapturedRun r = runCaptured({"genisoimage", "-quiet", "-R", "-o", image, source});
  // EXPECT, since ASSERT_* only compiles in functions returning void.
  EXPECT_EQ(r.status, 0) << r.err;
  return image;
}

void TempMachine::tavsim(const std::vector<std::string>& args) const {
  std::vector<std::string> full{buildProgram("tavsim"), "--dir=" + dir_};
  full.insert(full.end(), args.begin(), args.end());
  CapturedRun r = runCaptured(full);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string isoFile(const std::string& image, const std::string& path, long sessionStart) {
  std::vector<std::string> args{"isoinfo", "-R", "-i", image, "-x", path};
  // Session start 0 is still passed as -T 0; the default -1 omits the option.
  if (sessionStart >= 0) args.insert(args.end(), {"-T", std::to_string(sessionStart)});
  return runCaptured(args).out;
}

}  // namespace tav::sim::testing
