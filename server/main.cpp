// The one executable of the server: the daemon TAVserver, or one of the two
// account tools when started under their names.
#include <malloc.h>

#include <cstdio>

#include "foundation/thread.h"
#include "server/account_tool.h"
#include "server/daemon.h"

namespace {

// One thread per connection would otherwise get up to eight malloc arenas
// per core, each keeping some memory of its own after its connections
// ended; a few arenas serve the connections as well, their locks held only
// inside malloc.
constexpr int kMallocArenas = 4;

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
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
