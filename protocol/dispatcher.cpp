// Dispatching one command line: split and decode it, log it with the
// passwords hidden, apply the anonymous-use gate and project recording,
// then check it against the command table and run its handler.
#include <array>

#include "config/config.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/accounts.h"
#include "protocol/command_table.h"
#include "protocol/connection_history.h"
#include "protocol/command_stream.h"
#include "protocol/server.h"
#include "store/skip_bytes.h"

namespace tav {

namespace {

// Commands that carry a password: the log shows "xxxx" in its place and the
// argument is replaced by its encrypted form as soon as the line is read.
struct SecretArgument {
  std::string_view command;
  int index;
  bool keptPlainForPAM;  // PAM needs the plain password
};
constexpr std::array kSecretArguments = {
    SecretArgument{"login", 1, true},
    SecretArgument{"changePassword", 0, false},
};

int commandLogLevel(std::string_view command) {
  return command == "mkdir" || command.starts_with("putFile") ? 4 : 3;
}

}  // namespace

void Server::logCommand(CommandLine& command) {
  Log& log = Log::instance();
  for (const SecretArgument& secret : kSecretArguments) {
    if (command.command != secret.command) continue;
    if (secret.index == 0)
      log.logf(kLogConnection, "%s xxxx", command.command.c_str());
    else
      log.logf(kLogConnection, "%s %s xxxx", command.command.c_str(), command.arg(0).c_str());
    bool keepPlain = secret.keptPlainForPAM && config().getActiveBoolean("PAM");
    if (!keepPlain && secret.index < command.count()) {
      std::string& password = command.args[static_cast<size_t>(secret.index)];
      password = encryptPassword(password);
    }
    return;
  }
  log.logf(commandLogLevel(command.command), "command: <%s>", command.line.c_str());
}

void Server::dispatch(std::string_view line) {
  countCommand();
  CommandLine command = splitCommandLine(line, options_.protocol, config().mkisofsWithUTF8());
  logCommand(command);
  const CommandSpec* spec = findCommand(command.command);
  if (!loggedIn() && !(spec && (spec->flags & kAnonymous)) && !config().getActiveBoolean("anonymousUse")) {
    if (spec) dropRefusedUpload(command, spec->uploadSizeArg);
    throw Exception("Anonymous use is not permitted.");
  }
  if (projectFile_) {
    if (spec && (spec->flags & kRecorded)) {
      std::fprintf(projectFile_.get(), "%s\n", command.line.c_str());
      std::fflush(projectFile_.get());
      okText("");
      return;
    }
    if (command.command != "list") closeProjectFile();
  }
  if (command.command.empty()) throw Exception("empty command");
  if (!spec || !spec->handler) {
    // One dump shows what a client sends; a stream of garbage must not
    // fill the log directory.
    if (!lineDumped_) {
      lineDumped_ = true;
      saveLineStr(config().getActiveValue("logDir"), lineBuffer_);
    }
    throw Exception("unknown command");
  }
  try {
    checkPreconditions(*spec, command, *this);
  } catch (const Exception&) {
    dropRefusedUpload(command, spec->uploadSizeArg);
    throw;
  }
  spec->handler(*this, command);
}

// The bytes of an upload follow its line at once; left in the stream they
// would be read as commands. Only a length the client stated in decimal is
// known.
void Server::dropRefusedUpload(const CommandLine& command, int sizeArgument) {
  if (sizeArgument < 0) return;
  if (std::optional<int64_t> size = parseDecimal64(command.arg(sizeArgument))) skipBytes(*stream_, *size);
}

}  // namespace tav
