// The commands that open, close and describe sessions.
#include "protocol/command_handlers.h"
#include "protocol/server.h"
#include "store/session.h"
#include "store/store.h"

namespace tav {

namespace {

// Upper limit handed to listSessions for one listing.
constexpr size_t kListedSessions = 100;

void sendCounts(Server& server, int files, int tracks) {
  server.notify("HINT", "files %d", files);
  server.notify("HINT", "tracks %d", tracks);
}

// Serves both commands; only an existing session has its counts announced, and they go out before
// the final reply. Any argument count other than one leaves id empty, and the volume ID then stays
// as reset left it.
void openOrCreate(Server& server, const CommandLine& command, bool create) {
  std::optional<std::string> id;
  if (command.count() == 1) id = command.arg(0);
  server.openSession(id, create);
  if (!create) sendCounts(server, server.session().files(), server.session().tracks());
  // Clears what an earlier session on this connection had set. It must come before the volume ID
  // is assigned, or it would wipe it.
  server.options().reset();
  if (id) server.options().volumeID = *id;
  server.okText("");
}

}  // namespace

void commandNewSession(Server& server, const CommandLine& command) { openOrCreate(server, command, true); }

void commandOpenSession(Server& server, const CommandLine& command) { openOrCreate(server, command, false); }

void commandCloseSession(Server& server, const CommandLine&) {
  server.closeSession();
  server.okText("");
}

// Asks the store directly with the client's identity, so the connection's own open session is not
// involved.
void commandGetSessionInfo(Server& server, const CommandLine& command) {
  const ClientInfo& client = server.client();
  SessionCounts counts = server.store().sessionInfo(client.ownerId, client.loginKey, command.arg(0));
  sendCounts(server, counts.files, counts.tracks);
  server.okText("");
}

// Sends one HINT per session before the final reply; an empty list gives the reply alone.
void commandListSessions(Server& server, const CommandLine&) {
  const ClientInfo& client = server.client();
  for (const std::string& id : server.store().listSessions(client.ownerId, client.loginKey, kListedSessions))
    server.notifyText("HINT", id);
  server.okText("");
}

}  // namespace tav
