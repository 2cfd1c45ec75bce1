/*
 * Maps each command word to its rules and its handler, and checks those rules before a handler
 * runs. A caller first gets the entry from findCommand, then passes it with the split line and the
 * server to checkPreconditions, and only then may use the entry's handler. Neither function calls
 * the handler or replies; a broken rule comes out as an Exception. The table is constant, so
 * connection threads can read it without a lock.
 */
#include "protocol/command_table.h"

#include <array>

#include "foundation/exception.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"

namespace tav {

namespace {

// The splitter never delivers more arguments than this, so an entry with this maximum can't be
// refused for too many; surplus words have already been dropped. A command with a smaller maximum
// does refuse them: "noop a b" passes, "list a b" fails.
constexpr int kAny = kMaxArguments;
// Shared by the commands that take a single number. It is sent for a wrong count; whether the
// argument really is a number is not checked in this table.
constexpr const char* kInvalidNumber = "missing or invalid argument";

// Name, argument counts, flags, handler, text for a wrong count.
constexpr std::array kCommands = {
    // The connection and the client.
    CommandSpec{"client", 0, kAny, kAnonymous, &commandNoop, {}},
    CommandSpec{"vm", 0, kAny, kAnonymous, &commandNoop, {}},
    CommandSpec{"system", 0, kAny, kAnonymous, &commandSystem, {}},
    CommandSpec{"user", 0, kAny, kAnonymous, &commandUser, {}},
    CommandSpec{"noop", 0, kAny, 0, &commandNoop, {}},
    CommandSpec{"quit", 0, kAny, 0, &commandQuit, {}},
    CommandSpec{"cancel", 0, kAny, 0, &commandWithoutReply, {}},
    // Accounts.
    CommandSpec{"login", 2, 2, kAnonymous, &commandLogin, {}},
    CommandSpec{"changePassword", 1, 1, kNeedsLogin, &commandChangePassword, {}},
    CommandSpec{"newAccount", 2, 2, kAnonymous, &commandNewAccount, {}},
    // Sessions.
    CommandSpec{"newSession", 0, 1, 0, &commandNewSession, {}},
    CommandSpec{"openSession", 0, 1, 0, &commandOpenSession, {}},
    CommandSpec{"closeSession", 0, kAny, 0, &commandCloseSession, {}},
    CommandSpec{"getSessionInfo", 1, 1, 0, &commandGetSessionInfo, "in command getSessionInfo"},
    CommandSpec{"listSessions", 0, kAny, 0, &commandListSessions, {}},
    // Files and tracks of the open session.
    CommandSpec{"mkdir", 3, 3, kNeedsSession | kRecorded, &commandMkdir, {}},
    CommandSpec{"putFile", 4, 4, kNeedsSession, &commandPutFile, {}, 1},
    CommandSpec{"putFileStart", 1, 2, kNeedsSession, &commandPutFileStart, {}},
    CommandSpec{"putFileContinue", 1, 1, kNeedsSession, &commandPutFileContinue, {}, 0},
    CommandSpec{"putFileEnd", 2, 2, kNeedsSession, &commandPutFileEnd, {}},
    CommandSpec{"putDummy", 5, 5, kNeedsSession, &commandPutDummy, {}},
    CommandSpec{"putTrack", 2, 2, kNeedsSession, &commandPutTrack, {}, 1},
    CommandSpec{"remove", 1, 1, kNeedsSession, &commandRemove, {}},
    CommandSpec{"linkFile", 2, 3, kNeedsSession, &commandLinkFile, {}},
    CommandSpec{"linkTrack", 2, 2, kNeedsSession, &commandLinkTrack, {}},
    // The export directory.
    CommandSpec{"list", 1, 1, 0, &commandList, {}},
    CommandSpec{"stat", 1, 1, 0, &commandStat, {}},
    // Projects.
    CommandSpec{"saveProject", 1, 1, kNeedsLogin, &commandSaveProject, {}},
    CommandSpec{"loadProject", 1, 1, kNeedsLogin, &commandLoadProject, {}},
    CommandSpec{"listProjects", 0, 0, 0, &commandListProjects, {}},
    // Jobs on a writer.
    CommandSpec{"createImage", 0, kAny, kNeedsSession, &commandCreateImage, {}},
    CommandSpec{"readImage", 0, kAny, kNeedsSession, &commandReadImage, {}},
    CommandSpec{"burnSession", 0, kAny, kNeedsSession, &commandBurnSession, {}},
    CommandSpec{"burnCopy", 0, kAny, 0, &commandBurnCopy, {}},
    CommandSpec{"blank", 0, kAny, 0, &commandBlank, {}},
    // Job options.
    CommandSpec{"setProtocol", 1, 1, kAnonymous, &commandSetProtocol, "invalid"},
    CommandSpec{"resetOptions", 0, kAny, 0, &commandResetOptions, {}},
    CommandSpec{"setShowCdrecord", 0, kAny, 0, &commandSetShowCdrecord, {}},
    CommandSpec{"setShowMkisofs", 0, kAny, 0, &commandSetShowMkisofs, {}},
    CommandSpec{"setBlankTOC", 0, kAny, 0, &commandSwitchOn<&JobOptions::blankTOC>, {}},
    CommandSpec{"setBurnOffline", 0, kAny, 0, &commandSwitchOn<&JobOptions::burnOffline>, {}},
    CommandSpec{"setCloseCD", 0, kAny, 0, &commandSwitchOn<&JobOptions::closeCD>, {}},
    CommandSpec{"setDAO", 0, kAny, 0, &commandSwitchOn<&JobOptions::DAO>, {}},
    CommandSpec{"setDVDVideo", 0, kAny, 0, &commandSwitchOn<&JobOptions::DVDVideo>, {}},
    CommandSpec{"setFormat", 0, kAny, 0, &commandSwitchOn<&JobOptions::format>, {}},
    CommandSpec{"setHFS", 0, kAny, 0, &commandSwitchOn<&JobOptions::HFS>, {}},
    CommandSpec{"setHideContents", 0, kAny, 0, &commandSwitchOn<&JobOptions::hideContents>, {}},
    CommandSpec{"setJoliet", 0, kAny, 0, &commandSwitchOn<&JobOptions::Joliet>, {}},
    CommandSpec{"setLaserOff", 0, kAny, 0, &commandSwitchOn<&JobOptions::laserOff>, {}},
    CommandSpec{"setRejectEmptyCD", 0, kAny, 0, &commandSwitchOn<&JobOptions::rejectEmptyCD>, {}},
    CommandSpec{"setRejectWithoutUserID", 0, kAny, 0, &commandSwitchOn<&JobOptions::rejectWithoutUserID>, {}},
    CommandSpec{"setRockRidge", 0, kAny, 0, &commandSwitchOn<&JobOptions::RockRidge>, {}},
    CommandSpec{"setOverburn", 0, kAny, 0, &commandSetOverburn, {}},
    CommandSpec{"setVerify", 0, kAny, 0, &commandSetVerify, {}},
    CommandSpec{"setWaitForEmptyCD", 0, kAny, 0, &commandSetWaitForEmptyCD, {}},
    CommandSpec{"setCopies", 1, 1, 0, &commandSetCopies, kInvalidNumber},
    CommandSpec{"setSpeed", 1, 1, 0, &commandSetSpeed, kInvalidNumber},
    CommandSpec{"setMedium", 1, 1, 0, &commandSetMedium, "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
    CommandSpec{"setBootImage", 1, 1, 0, &commandSetBootImage, "setBootImage <filename>"},
    CommandSpec{"setVolumeID", 1, 1, 0, &commandSetVolumeID, "setVolumeID <ID>"},
    CommandSpec{"setWriteProtection", 1, 1, 0, &commandSetWriteProtection, "setWriteProtection <key>"},
    CommandSpec{"setAcceptKey", 1, 1, 0, &commandSetAcceptKey, "setAcceptKey <key>"},
    CommandSpec{"setWriter", 0, kAny, 0, &commandSetWriter, {}},
    CommandSpec{"setProjectInfo", 4, 4, 0, &commandSetProjectInfo, "setProjectInfo <from> <to> <label> <contents>"},
    // These act only while a job waits for a writer or a medium.
    CommandSpec{"setAcceptEmptyCD", 0, kAny, 0, &commandWithoutReply, {}},
    CommandSpec{"setAcceptKey2", 0, kAny, 0, &commandWithoutReply, {}},
    CommandSpec{"setAcceptMedium", 0, kAny, 0, &commandWithoutReply, {}},
    CommandSpec{"setAcceptWithoutUserID", 0, kAny, 0, &commandWithoutReply, {}},
    // Project lines of the client program: the server records and replays them.
    CommandSpec{"add", 0, kAny, kRecorded, nullptr, {}},
    CommandSpec{"boot", 0, kAny, kRecorded, nullptr, {}},
    CommandSpec{"medium", 0, kAny, kRecorded, nullptr, {}},
    CommandSpec{"mv", 0, kAny, kRecorded, nullptr, {}},
    CommandSpec{"rm", 0, kAny, kRecorded, nullptr, {}},
    CommandSpec{"type", 0, kAny, kRecorded, nullptr, {}},
};

}  // namespace

// Returns a pointer into the table, valid for the whole run of the program and not owned by the
// caller. A found entry may still have a null handler, as the recorded project lines such as "add"
// do, so finding a command doesn't mean there is something to call.
const CommandSpec* findCommand(std::string_view name) {
  // The loop variable must stay a reference: with a copy, the address returned below would be that
  // of a local that is gone after the return. Names in the table differ from each other, so the
  // order of the entries doesn't affect the result.
  for (const CommandSpec& spec : kCommands) {
    // Compares the whole word and its case: "putfile" or "put" doesn't find "putFile".
    if (spec.name == name) return &spec;
  }
  // Also the answer for an empty line, whose command word is empty and matches no entry.
  return nullptr;
}

// The order of the checks decides which message the client sees, as the first failure throws.
// "saveProject" without an argument from a client that isn't logged in is answered with the wrong
// count, not with the missing login. kAnonymous and kRecorded are not looked at here, so a caller
// has to deal with them itself.
void checkPreconditions(const CommandSpec& spec, const CommandLine& command, const Server& server) {
  // Both bounds are inclusive: "linkFile" takes two or three arguments, and one or four are
  // refused. An entry without its own text falls back to the general one, so "login" with one
  // argument gives "error in command", while "setProtocol" with none gives "invalid".
  if (command.count() < spec.minArgs || command.count() > spec.maxArgs)
    throw Exception(std::string(spec.usage.empty() ? "error in command" : spec.usage));
  // Flags are single bits joined with "|", so each is tested on its own; "mkdir" carries
  // kNeedsSession and kRecorded together, and the second doesn't disturb the test for the first.
  if ((spec.flags & kNeedsLogin) && !server.loggedIn()) throw Exception("Not logged in.");
  // Checked on every call, not remembered from an earlier command, so "putFile" after the session
  // was closed is refused here before its handler runs.
  if ((spec.flags & kNeedsSession) && !server.hasOpenSession()) throw Exception("no open session");
}

}  // namespace tav
