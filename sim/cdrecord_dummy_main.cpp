// cdrecord-dummy: the cdrecord of simulation mode. It runs the installed
// cdrecord (wodim) against the simulated drives, so callers see the real
// tool's output, exit codes and quirks. TAVSIM_WODIM names another wodim.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::sim;
  std::vector<std::string> args{"wodim"};
  bool haveDevice = false, scan = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.compare(0, 4, "dev=") == 0) {
      std::string device = arg.substr(4);
      if (isBusTargetLun(device)) std::fputs(kPseudoScsiWarning, stderr);
      if (device.compare(0, 6, "ATAPI:") == 0) std::fputs(kAtapiWarning, stderr);
      arg = "dev=" + remoteDevice(device);
      haveDevice = true;
    }
    if (arg == "-scanbus" || arg == "--scanbus") scan = true;
    bool track = arg == "-" || (!arg.empty() && arg[0] != '-' && arg.find('=') == std::string::npos);
    if (track || arg.compare(0, 6, "blank=") == 0) ::setenv(kWriteRunVariable, "1", 1);
    args.push_back(arg);
  }
  // A bus scan without a device would look for local SCSI adapters.
  if (scan && !haveDevice) args.insert(args.begin() + 1, "dev=" + remoteDevice(""));
  std::fflush(stderr);
  execTool(toolFromEnvironment("TAVSIM_WODIM", "/usr/bin/wodim"), args);
  return 255;
}
