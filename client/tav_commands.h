// The commands of tav, each run once on the main thread with the parsed
// options and the display; each returns its exit status (ExitStatus) and
// has shown its own messages.
#pragma once

#include <memory>

#include "client/command_session.h"
#include "client/display.h"
#include "client/tav_options.h"

namespace tav::client {

// A command line that is complete for the parser but not for the command;
// tav ends with kExitUsage.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

// Jobs: burn, image, blank, copy.
int runBurn(const Options& options, Display& display);
int runImage(const Options& options, Display& display);
int runBlank(const Options& options, Display& display);
int runCopy(const Options& options, Display& display);
int runRead(const Options& options, Display& display);

// The server's state: writers, status, history.
int runWriters(const Options& options, Display& display);
int runStatus(const Options& options, Display& display);
int runHistory(const Options& options, Display& display);

// Accounts: account new, passwd.
int runAccountNew(const Options& options, Display& display);
int runPasswd(const Options& options, Display& display);

// A command session with the server the job goes to: with several, the
// one that can start a job for `medium` soonest. Logs in when the options
// name a user. Throws ServerUnavailable.
std::unique_ptr<CommandSession> openSession(const Options& options, Display& display, const std::string& medium,
                                            bool login = true);

}  // namespace tav::client
