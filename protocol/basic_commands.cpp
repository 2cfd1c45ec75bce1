// The commands about the connection and the client's description.
#include "log/log.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"

namespace tav {

void commandNoop(Server& server, const CommandLine&) { server.okText(""); }

// Both words are optional; one that is missing leaves the value from an earlier command in place.
void commandSystem(Server& server, const CommandLine& command) {
  ClientInfo& client = server.client();
  if (command.count() >= 1) client.systemName = command.arg(0);
  if (command.count() >= 2) client.systemVersion = command.arg(1);
  server.okText("");
}

void commandUser(Server& server, const CommandLine& command) {
  ClientInfo& client = server.client();
  // "noID" leaves clientUserId as it was, so the test for "unknown" below can still choose the
  // short owner name.
  if (command.count() >= 1 && command.arg(0) != "noID") client.clientUserId = command.arg(0);
  if (command.count() >= 2) client.clientUserName = command.arg(1);
  // Until a login names the owner, the client's description does.
  if (client.ownerId == "unknown") {
    // System "Linux" and name "anna" give "Linux-anna", with ID "42" "Linux-42-anna". The result
    // replaces "unknown", so a later "system" or "user" no longer changes the owner here.
    client.ownerId = client.clientUserId == "unknown"
                         ? client.systemName + "-" + client.clientUserName
                         : client.systemName + "-" + client.clientUserId + "-" + client.clientUserName;
  }
  server.okText("");
}

void commandQuit(Server& server, const CommandLine&) {
  Log::instance().log(kLogCommand, "connection terminated by client");
  // The reply goes out before the quit mark is set, so the client still gets its OK.
  server.okText("");
  server.setQuit();
}

void commandWithoutReply(Server& server, const CommandLine&) { server.withdrawCommand(); }

}  // namespace tav
