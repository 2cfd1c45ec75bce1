// The commands that put files, directories and tracks into the open
// session. Uploads announce their length; their bytes follow the command
// line at once, so every refusal reads and drops them first.
#include <strings.h>

#include "config/config.h"
#include "foundation/exception.h"
#include "protocol/command_handlers.h"
#include "protocol/command_stream.h"
#include "protocol/server.h"
#include "protocol/upload.h"
#include "store/paths.h"
#include "store/session.h"

namespace tav {

namespace {

bool typeIs(const std::string& type, const char* name) { return ::strcasecmp(type.c_str(), name) == 0; }

}  // namespace

// No bytes follow this line, so the arguments can be parsed directly, without checkUpload. The
// path is checked before the session is touched.
void commandMkdir(Server& server, const CommandLine& command) {
  const std::string& path = command.arg(0);
  int mode = modeArgument(command.arg(1));
  time_t time = timeArgument(command.arg(2));
  checkClientPath(path);
  server.session().mkdir(path, mode, time);
  server.okText("directory created");
}

void commandPutFile(Server& server, const CommandLine& command) {
  const std::string& path = command.arg(0);
  int64_t size = sizeArgument(command.arg(1));
  // The announced size is added before the checks run, so it counts even when one of them then
  // refuses the file.
  server.addTransferred(static_cast<uint64_t>(size));
  InputStream& in = server.commandStream();
  int mode = 0;
  time_t time = 0;
  // Mode, time and path are examined inside the callback, not before it, so that a bad one is met
  // where the announced bytes can still be dropped. The two results live outside because putFile
  // needs them afterwards.
  checkUpload(in, size, [&] {
    mode = modeArgument(command.arg(2));
    time = timeArgument(command.arg(3));
    checkClientPath(path);
  });
  server.session().putFile(path, size, mode, time, in);
  server.okText("file stored");
}

// First step of an upload in pieces: the server object holds its state between commands,
// commandPutFileContinue brings the bytes, and commandPutFileEnd supplies mode and time.
void commandPutFileStart(Server& server, const CommandLine& command) {
  checkClientPath(command.arg(0));
  server.putFileStart(command.arg(0), command.arg(1));
  server.okText("file created");
}

// The length is that of this piece, not of the whole file, so the transferred total grows piece by
// piece.
void commandPutFileContinue(Server& server, const CommandLine& command) {
  int64_t length = sizeArgument(command.arg(0));
  server.addTransferred(static_cast<uint64_t>(length));
  server.putFileContinue(server.commandStream(), length);
}

void commandPutFileEnd(Server& server, const CommandLine& command) {
  int mode = modeArgument(command.arg(0));
  time_t time = timeArgument(command.arg(1));
  server.putFileEnd(mode, time);
  server.okText("file closed");
}

// The size is only a number here: no bytes follow the line and nothing is added to the transferred
// total. Size and name are checked before the header is built from them.
void commandPutDummy(Server& server, const CommandLine& command) {
  const std::string& path = command.arg(0);
  int64_t size = sizeArgument(command.arg(1));
  int mode = modeArgument(command.arg(2));
  time_t time = timeArgument(command.arg(3));
  const std::string& name = command.arg(4);
  Session::checkDummyArguments(size, name);
  checkClientPath(path);
  server.session().putDummy(path, size, mode, time, Session::dummyHeader(size, encodeName(name)));
  server.okText("dummy created");
}

void commandPutTrack(Server& server, const CommandLine& command) {
  const std::string& type = command.arg(0);
  int64_t size = sizeArgument(command.arg(1));
  server.addTransferred(static_cast<uint64_t>(size));
  InputStream& in = server.commandStream();
  Session& session = server.session();
  checkUpload(in, size, [&] {
    checkAudioSupport(server.config(), type, [&](const std::string& text) { server.notifyText("INFO", text); });
    // A "continue" upload starts no new track, so storeTrack goes on with the session's current
    // one. The audio check above applies to it too.
    if (typeIs(type, "continue")) return;
    session.newTrack(type, false);
    // Set only after newTrack has returned, so a track refused there leaves the job's options
    // unchanged.
    if (typeIs(type, "inf")) server.options().useInfoFiles = true;
  });
  session.storeTrack(in, size);
  server.okText("file stored");
}

// The client's path passes the same check as for storing before the session removes anything.
void commandRemove(Server& server, const CommandLine& command) {
  checkClientPath(command.arg(0));
  server.session().remove(command.arg(0));
  server.okText("file removed");
}

}  // namespace tav
