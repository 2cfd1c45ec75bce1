// cdrecord-dummy: the cdrecord of simulation mode. It runs the installed
// cdrecord (wodim) against the simulated drives, so callers see the real
// tool's output, exit codes and quirks. TAVSIM_WODIM names another wodim.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exception.h"
#include "sim/machine.h"
#include "sim/tool_wrapper.h"

namespace {

// What wodim prints itself for these device forms before it opens them.
const char kPseudoScsiWarning[] =
    "WARNING: the deprecated pseudo SCSI syntax found as device specification.\n"
    "Support for that may cease in the future versions of wodim. For now,\n"
    "the device will be mapped to a block device file where possible.\n"
    "Run \"wodim --devices\" for details.\n";
const char kAtapiWarning[] =
    "WARNING: the ATAPI: method is considered deprecated on modern kernels!\n"
    "Mapping device specification to ATA: method now.\n"
    "To force the old ATAPI: method, replace ATAPI: with OLDATAPI:\n";

// Writing and blanking runs on one drive take turns as whole runs: the lock
// is held by a descriptor that wodim inherits, so it lasts until wodim ends.
// Without it a second run could pass its first readiness test just before
// the first run claims the drive and then fail in the middle.
void waitForTurn(const std::string& device) {
  try {
    tav::sim::Machine machine = tav::sim::Machine::fromEnvironment();
    std::optional<tav::sim::DriveConfig> drive = machine.find(device);
    if (!drive) return;
    std::string lock = machine.dir() + "/drive" + std::to_string(drive->index) + "/run.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);  // kept open across exec
    if (fd >= 0) ::flock(fd, LOCK_EX);
  } catch (const tav::Exception&) {
    // No machine: wodim itself reports the missing drive.
  }
}

// A track that names another simulated drive's raw device (a copy's
// master, read with -isosize) is read from that drive's medium: its image
// file, which holds the disc at LBA x 2048 and seeks like the device. A
// drive without a written medium or with its tray open keeps the name, and the
// preloaded library makes opening it fail as opening an empty drive does.
std::string masterTrack(const std::string& arg, const std::string& writer) {
  if (arg.compare(0, 5, "/dev/") != 0) return arg;
  try {
    tav::sim::Machine machine = tav::sim::Machine::fromEnvironment();
    std::optional<tav::sim::DriveConfig> master = machine.find(arg);
    std::optional<tav::sim::DriveConfig> target = machine.find(writer);
    if (!master || (target && target->index == master->index)) return arg;
    tav::sim::DriveStore store = machine.store(*master);
    tav::sim::DriveState state = store.read();
    if (state.medium.present() && !state.medium.tracks.empty() && !state.trayOpen) return store.imagePath();
    std::string preload = tav::sim::programDir() + "/tavsim-no-medium.so";
    const char* others = std::getenv("LD_PRELOAD");
    if (others != nullptr && *others != '\0') {
      ::setenv("TAVSIM_PRELOAD_BEFORE", others, 1);
      preload += std::string(":") + others;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("TAVSIM_NO_MEDIUM", arg.c_str(), 1);
  } catch (const tav::Exception&) {
    // No machine: wodim opens the name itself.
  }
  return arg;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::sim;
  std::vector<std::string> args{"wodim"};
  bool haveDevice = false, scan = false, writeRun = false;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    std::string_view given = argv[i];
    if (given.compare(0, 4, "dev=") == 0) device = given.substr(4);
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.compare(0, 4, "dev=") == 0) {
      device = arg.substr(4);
      if (isBusTargetLun(device)) std::fputs(kPseudoScsiWarning, stderr);
      if (device.compare(0, 6, "ATAPI:") == 0) std::fputs(kAtapiWarning, stderr);
      arg = "dev=" + remoteDevice(device);
      haveDevice = true;
    }
    if (arg == "-scanbus" || arg == "--scanbus") scan = true;
    bool track = arg == "-" || (!arg.empty() && arg[0] != '-' && arg.find('=') == std::string::npos);
    if (track || arg.compare(0, 6, "blank=") == 0) writeRun = true;
    if (track && !device.empty()) arg = masterTrack(arg, device);
    args.push_back(arg);
  }
  // A bus scan without a device would look for local SCSI adapters.
  if (scan && !haveDevice) args.insert(args.begin() + 1, "dev=" + remoteDevice(""));
  if (writeRun) {
    ::setenv(kWriteRunVariable, "1", 1);
    if (haveDevice) waitForTurn(device);
  }
  std::fflush(stderr);
  execTool(toolFromEnvironment("TAVSIM_WODIM", "/usr/bin/wodim"), args);
  return 255;
}
