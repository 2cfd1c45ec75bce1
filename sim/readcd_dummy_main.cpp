// readcd-dummy: the installed readcd (readom) against the simulated drives;
// its dev= argument is turned into the remote-SCSI form. TAVSIM_READOM
// names another readom.
#include <string>
#include <vector>

#include "sim/tool_wrapper.h"

int main(int argc, char** argv) {
  using namespace tav::sim;
  std::vector<std::string> args{"readom"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.compare(0, 4, "dev=") == 0) arg = "dev=" + remoteDevice(arg.substr(4));
    args.push_back(arg);
  }
  execTool(toolFromEnvironment("TAVSIM_READOM", "/usr/bin/readom"), args);
  return 2;
}
