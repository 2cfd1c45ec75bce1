// The web's dispatch table: which method and path go to which handler, and
// which first words hand the connection to the command protocol. Described
// once here, looked up by HTTPServer::run. Constant; any thread.
#pragma once

#include <string_view>

namespace tav {

class HTTPServer;

struct Route {
  std::string_view method;  // compared ignoring letter case
  std::string_view path;    // a prefix of the request path, or the whole path when `exact`
  bool exact;
  void (*handler)(HTTPServer& server);
};

struct HandOver {
  std::string_view word;  // first token of the request, ignoring case
  bool secure;            // TLS before the command protocol
};

// The first route that matches; nothing (501) when none does.
const Route* findRoute(std::string_view method, std::string_view uri);
const HandOver* findHandOver(std::string_view firstToken);

// The handlers.
void servePage(HTTPServer& server);
void serveStatusJson(HTTPServer& server);
void serveMetrics(HTTPServer& server);
// The administrator's actions are in admin_actions.h.
void postConfiguration(HTTPServer& server);
void postCgi(HTTPServer& server);

}  // namespace tav
