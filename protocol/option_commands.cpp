// The job option commands: each checks its arguments with the exact error
// texts of the protocol and changes the connection's JobOptions.
#include <algorithm>

#include "config/config.h"
#include "foundation/exception.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"

namespace tav {

namespace {

// commandSetAcceptKey, commandSetVolumeID and commandSetWriteProtection share this limit; longer
// arguments are shortened without an error.
constexpr size_t kKeyLength = 32;  // volume ids and keys are cut to this

// Throws the caller's own text when the argument is no number, before the caller has changed an
// option.
int decimalArgument(const CommandLine& command, const char* error) {
  std::optional<int> value = parseDecimal(command.arg(0));
  if (!value) throw Exception(error);
  return *value;
}

}  // namespace

// The member pointer chooses the field, so one body serves every plain on/off option.
void switchOptionOn(Server& server, bool JobOptions::*option) {
  server.options().*option = true;
  server.okText("");
}

void commandSetProtocol(Server& server, const CommandLine& command) {
  int level = decimalArgument(command, "invalid");
  server.options().protocol = level;
  // Level 2 and above switch both outputs on; a lower level stores its number and leaves them as
  // they were.
  if (level >= 2) {
    server.setShowCdrecord(true);
    server.setShowMkisofs(true);
  }
  server.okText("");
}

void commandSetShowCdrecord(Server& server, const CommandLine&) {
  server.setShowCdrecord(true);
  server.okText("");
}

void commandSetShowMkisofs(Server& server, const CommandLine&) {
  server.setShowMkisofs(true);
  server.okText("");
}

void commandSetOverburn(Server& server, const CommandLine&) {
  // Copies the configured permission instead of setting true: where overburnSupport is off, the
  // option stays off and the client still gets its ok.
  server.options().overburn = server.config().getActiveBoolean("overburnSupport");
  server.okText("");
}

void commandSetVerify(Server& server, const CommandLine&) {
  // Unlike overburn, this is refused with an error when the configured value is below 1, and the
  // option keeps its old value.
  if (server.config().getActiveInt("verify") < 1) throw Exception("not supported");
  server.options().verify = true;
  server.okText("");
}

void commandSetWaitForEmptyCD(Server& server, const CommandLine&) {
  // An accept key set earlier is dropped here, so the last of the two commands decides.
  server.options().acceptKey.clear();
  server.options().rejectWithoutUserID = true;
  server.okText("");
}

void commandSetCopies(Server& server, const CommandLine& command) {
  const char* error = "missing or invalid argument";
  int copies = decimalArgument(command, error);
  // The number is kept even when it is refused.
  server.options().copies = copies;
  // Both ends are allowed: with a maximum of 5, 1 and 5 pass while 0 and 6 are refused.
  if (copies < 1 || copies > server.config().maxCopies()) throw Exception(error);
  server.okText("");
}

void commandSetSpeed(Server& server, const CommandLine& command) {
  int speed = decimalArgument(command, "missing or invalid argument");
  // Too high a speed is lowered, not refused: 52 with a configured maximum of 24 stores 24.
  server.options().speed = std::min(speed, server.config().maxWriterSpeed());
  server.okText("");
}

void commandSetMedium(Server& server, const CommandLine& command) {
  const std::string& medium = command.arg(0);
  // Must come before the assignment, so that a refused medium leaves the earlier one in place.
  if (medium != "CD-R" && medium != "CD-RW") server.requireFeature(medium);
  server.options().medium = medium;
  server.okText("");
}

void commandSetBootImage(Server& server, const CommandLine& command) {
  const std::string& path = command.arg(0);
  checkPath(path);
  // "//boot/a.img" is stored as "boot/a.img". For slashes alone the search finds nothing, and the
  // min turns that into the path's length, which gives an empty string instead of an exception
  // from substr.
  server.options().bootImage = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  server.okText("");
}

void commandSetVolumeID(Server& server, const CommandLine& command) {
  server.options().volumeID = cutTo(command.arg(0), kKeyLength);
  server.okText("");
}

void commandSetWriteProtection(Server& server, const CommandLine& command) {
  server.options().writeProtection = cutTo(command.arg(0), kKeyLength);
  server.okText("");
}

void commandSetAcceptKey(Server& server, const CommandLine& command) {
  std::string key = cutTo(command.arg(0), kKeyLength);
  server.options().acceptKey = key;
  // One key fills both fields, replacing an earlier write protection; a later
  // commandSetWriteProtection changes just its own field.
  server.options().writeProtection = key;
  server.okText("");
}

void commandSetWriter(Server& server, const CommandLine& command) {
  server.options().writer = command.arg(0);
  server.okText("");
}

void commandSetProjectInfo(Server& server, const CommandLine& command) {
  // The four arguments are stored by position and as they are, replacing all earlier project
  // information at once.
  JobOptions& options = server.options();
  options.projectFrom = command.arg(0);
  options.projectTo = command.arg(1);
  options.projectLabel = command.arg(2);
  options.projectContents = command.arg(3);
  server.okText("");
}

void commandResetOptions(Server& server, const CommandLine&) {
  server.options().reset();
  server.okText("");
}

}  // namespace tav
