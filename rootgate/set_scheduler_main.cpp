// setScheduler PID RR PRIORITY: the set-user-id root helper that gives the
// daemon's writing tools round-robin real-time scheduling.

#include <unistd.h>

#include <string>
#include <vector>

#include "rootgate/helper_main.h"
#include "rootgate/scheduler.h"

int main(int argc, char** argv) {
  return tav::runHelperMain("setScheduler", "usage: setScheduler PID RR PRIORITY", [&] {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    tav::applyScheduler(tav::parseSchedulerRequest(arguments), getuid());
    return tav::kExitDone;
  });
}
