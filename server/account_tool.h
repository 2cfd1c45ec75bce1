// The account tools: the daemon's executable started under the name
// ROVododoro adds an account, under ZURarevor it changes an account's
// password. They read the password from standard input (echo switched off
// while it is typed on a terminal) and use the accounts file of the
// configuration directory (CONFIGDIR, else "/etc/TAVserver"); no
// configuration file is loaded. An empty id or password (an empty line
// or the end of the input) is refused. Single-threaded programs.
#pragma once

#include <string_view>

namespace tav {

enum class AccountTool { kNone, kAddAccount, kChangePassword };

// By the end of the program name, so that a path in front is allowed.
AccountTool accountToolFor(std::string_view programName);

// The whole tool; returns the exit status (0 success, 1 usage or error).
int runAccountTool(AccountTool tool, int argc, char** argv);

}  // namespace tav
