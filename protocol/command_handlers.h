// The handlers of the command table, grouped by what they act on. Each runs
// on the connection's own thread with the counts and preconditions of its
// table entry already checked; it replies through the Server or throws
// Exception with the error reply's text.
#pragma once

#include "protocol/command_line.h"
#include "engine/jobs/job_options.h"

namespace tav {

class Server;

// The connection and the client (basic_commands.cpp).
void commandSystem(Server& server, const CommandLine& command);
void commandUser(Server& server, const CommandLine& command);
void commandNoop(Server& server, const CommandLine& command);
void commandQuit(Server& server, const CommandLine& command);
// Outside a job: no reply, the command's count is given back.
void commandWithoutReply(Server& server, const CommandLine& command);

// Accounts (account_commands.cpp).
void commandLogin(Server& server, const CommandLine& command);
void commandChangePassword(Server& server, const CommandLine& command);
void commandNewAccount(Server& server, const CommandLine& command);

// Sessions (session_commands.cpp).
void commandNewSession(Server& server, const CommandLine& command);
void commandOpenSession(Server& server, const CommandLine& command);
void commandCloseSession(Server& server, const CommandLine& command);
void commandGetSessionInfo(Server& server, const CommandLine& command);
void commandListSessions(Server& server, const CommandLine& command);

// Files and tracks of the open session (file_commands.cpp).
void commandMkdir(Server& server, const CommandLine& command);
void commandPutFile(Server& server, const CommandLine& command);
void commandPutFileStart(Server& server, const CommandLine& command);
void commandPutFileContinue(Server& server, const CommandLine& command);
void commandPutFileEnd(Server& server, const CommandLine& command);
void commandPutDummy(Server& server, const CommandLine& command);
void commandPutTrack(Server& server, const CommandLine& command);
void commandRemove(Server& server, const CommandLine& command);

// The export directory (listing_commands.cpp).
void commandList(Server& server, const CommandLine& command);
void commandStat(Server& server, const CommandLine& command);
void commandLinkFile(Server& server, const CommandLine& command);
void commandLinkTrack(Server& server, const CommandLine& command);

// Projects (project_commands.cpp).
void commandSaveProject(Server& server, const CommandLine& command);
void commandLoadProject(Server& server, const CommandLine& command);
void commandListProjects(Server& server, const CommandLine& command);

// Jobs on a writer (job_commands.cpp).
void commandBlank(Server& server, const CommandLine& command);
void commandBurnSession(Server& server, const CommandLine& command);
void commandBurnCopy(Server& server, const CommandLine& command);
void commandCreateImage(Server& server, const CommandLine& command);
void commandReadImage(Server& server, const CommandLine& command);

// Job options (option_commands.cpp).
void commandSetProtocol(Server& server, const CommandLine& command);
void commandSetShowCdrecord(Server& server, const CommandLine& command);
void commandSetShowMkisofs(Server& server, const CommandLine& command);
void commandSetOverburn(Server& server, const CommandLine& command);
void commandSetVerify(Server& server, const CommandLine& command);
void commandSetWaitForEmptyCD(Server& server, const CommandLine& command);
void commandSetCopies(Server& server, const CommandLine& command);
void commandSetSpeed(Server& server, const CommandLine& command);
void commandSetMedium(Server& server, const CommandLine& command);
void commandSetBootImage(Server& server, const CommandLine& command);
void commandSetVolumeID(Server& server, const CommandLine& command);
void commandSetWriteProtection(Server& server, const CommandLine& command);
void commandSetAcceptKey(Server& server, const CommandLine& command);
void commandSetWriter(Server& server, const CommandLine& command);
void commandSetProjectInfo(Server& server, const CommandLine& command);
void commandResetOptions(Server& server, const CommandLine& command);
// The options that a command simply switches on.
void switchOptionOn(Server& server, bool JobOptions::*option);
template <bool JobOptions::*option>
void commandSwitchOn(Server& server, const CommandLine&) {
  switchOptionOn(server, option);
}

}  // namespace tav
