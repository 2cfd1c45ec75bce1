// The daemon TAVserver: its command line and the start-up that ends in the
// accept loop. Runs on the main thread only.
#pragma once

#include <optional>
#include <string>

namespace tav {

struct DaemonOptions {
  std::string configFile;  // empty: the configuration's own choice
  bool foreground = false;
  bool toStdout = false;
};

// "--config=FILE", "--fg", "--stdout"; none for anything else (the caller
// prints the usage text then).
std::optional<DaemonOptions> parseDaemonOptions(int argc, char** argv);

std::string usageText(const char* programName);

// Start-up in its fixed order, then accepting connections until SIGTERM;
// returns the exit status (0). An exception from start-up (the port, the
// configuration's readers) is not caught: the daemon cannot run then.
int runDaemon(const DaemonOptions& options);

}  // namespace tav
