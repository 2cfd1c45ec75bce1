// growisofs-dummy: the growisofs of simulation mode. It takes growisofs's
// command line, writes the image (made by the real mkisofs it runs, or read
// from a file or from another simulated drive's medium) onto the simulated DVD, and prints what growisofs 7.1 prints,
// on the same streams, with its exit codes. One run per process.
#pragma once

#include <string>
#include <vector>

namespace tav::sim {

struct GrowisofsOptions {
  bool merge = false;       // -M (else -Z)
  std::string device;
  std::string source;       // after "=": an image file, /dev/zero, a master drive; empty: mkisofs
  bool dryRun = false;
  bool overburn = false;
  bool dvdCompat = false;
  bool noTray = false;      // -use-the-force-luke=notray
  bool noTtyCheck = false;  // -use-the-force-luke=tty (or the bare option)
  int speed = 0;
  std::vector<std::string> mkisofsArgs;
};

// Returns the exit code of the run.
int runGrowisofs(int argc, char** argv);
// Exposed for tests: the options a command line gives, or the exit code
// and message of a command line growisofs refuses.
bool parseGrowisofs(const std::vector<std::string>& args, GrowisofsOptions& options, int& exitCode);

}  // namespace tav::sim
