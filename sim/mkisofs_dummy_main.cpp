// mkisofs-dummy: the installed mkisofs (genisoimage) for a machine whose
// drives are simulated. "-M" with a drive address (what the server passes
// for a further session on a CD) is turned into the remote-SCSI form, so
// genisoimage reads the previous session from the simulated drive. An
// existing file after -M is left alone. TAVSIM_MKISOFS names another
// genisoimage.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sim/tool_wrapper.h"

int main(int argc, char** argv) {
  using namespace tav::sim;
  std::vector<std::string> args{"genisoimage"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    args.push_back(arg);
    bool previous = arg == "-M" || arg == "-prev-session" || arg == "--prev-session";
    if (!previous || i + 1 >= argc) continue;
    std::string device = argv[++i];
    struct stat st;
    args.push_back(::stat(device.c_str(), &st) == 0 ? device : remoteDevice(device));
  }
  execTool(toolFromEnvironment("TAVSIM_MKISOFS", "/usr/bin/genisoimage"), args);
  return 255;
}
