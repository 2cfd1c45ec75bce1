// The command table of the command protocol: every command once, with its
// argument counts, its preconditions and its handler. The dispatcher checks
// the counts and preconditions here, before any handler runs, so a handler
// only checks the contents of its arguments. Adding a command is one entry
// in command_table.cpp. Constant data; any thread.
#pragma once

#include <string_view>

#include "protocol/command_line.h"

namespace tav {

class Server;

enum CommandFlag : unsigned {
  kNeedsLogin = 1u << 0,    // "Not logged in." otherwise
  kNeedsSession = 1u << 1,  // "no open session" otherwise
  kRecorded = 1u << 2,      // written to the project file while one is recorded
  kAnonymous = 1u << 3,     // accepted without a login when anonymous use is off
};

// Handlers send their own final reply (or none, for the few commands that
// are answered by nothing) and throw Exception for an error reply.
using CommandHandler = void (*)(Server& server, const CommandLine& command);

struct CommandSpec {
  std::string_view name;
  int minArgs;
  int maxArgs;
  unsigned flags;
  CommandHandler handler;  // none: the command is only recorded into projects
  std::string_view usage;  // error text for a wrong count; "error in command" when empty
  // An upload: the argument that announces how many bytes follow the line
  // (-1 for other commands). A refusal before the handler drops them.
  int uploadSizeArg = -1;
};

// The entry of that exact name, or none.
const CommandSpec* findCommand(std::string_view name);

// Throws the usage text (or "error in command"), "Not logged in." or
// "no open session" when the command may not run as it stands.
void checkPreconditions(const CommandSpec& spec, const CommandLine& command, const Server& server);

}  // namespace tav
