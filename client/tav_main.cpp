// tav: writes discs on a TAVserver from a terminal, a script or a build
// pipeline. See tav.1 for the commands, options, exit statuses and the
// events of --json.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <map>

#include "client/tav_commands.h"

namespace {

using namespace tav::client;

using Command = int (*)(const Options&, Display&);

const std::map<std::string, Command> kCommands = {
    {"burn", runBurn},       {"image", runImage},     {"blank", runBlank},         {"copy", runCopy},
    {"writers", runWriters}, {"status", runStatus},   {"history", runHistory},     {"account new", runAccountNew},
    {"passwd", runPasswd},       {"read", runRead},
};

}  // namespace

int main(int argc, char** argv) {
  // A server that goes away mid-upload is an error of the write, not a
  // signal that ends tav without a word.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  if (int status = parseCommandLine(argc, argv, options); status >= 0) return status;
  DisplaySettings settings;
  settings.json = options.json;
  settings.verbose = options.verbose;
  settings.terminal = ::isatty(STDOUT_FILENO) == 1;
  settings.copies = options.copies;
  settings.medium = options.medium.empty() ? (options.command == "blank" ? "rewritable disc" : "CD-R") : options.medium;
  std::unique_ptr<Display> display = Display::make(settings);
  try {
    return kCommands.at(options.command)(options, *display);
  } catch (const UsageError& e) {
    display->error(kExitUsage, e.message());
    return kExitUsage;
  } catch (const ServerUnavailable& e) {
    display->error(kExitUnavailable, e.message());
    return kExitUnavailable;
  } catch (const tav::Exception& e) {
    display->error(kExitJobFailed, e.message());
    return kExitJobFailed;
  }
}
