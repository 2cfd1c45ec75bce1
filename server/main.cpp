// The one executable of the server: the daemon TAVserver, or one of the two
// account tools when started under their names.
#include <cstdio>

#include "foundation/thread.h"
#include "server/account_tool.h"
#include "server/daemon.h"

int main(int argc, char** argv) {
  tav::Thread::adoptMainThread();
  if (tav::AccountTool tool = tav::accountToolFor(argv[0]); tool != tav::AccountTool::kNone)
    return tav::runAccountTool(tool, argc, argv);
  std::optional<tav::DaemonOptions> options = tav::parseDaemonOptions(argc, argv);
  if (!options) {
    std::fputs(tav::usageText(argv[0]).c_str(), stdout);
    return 0;
  }
  return tav::runDaemon(*options);
}
