#include "web/routes.h"

#include <array>

#include "foundation/string.h"
#include "web/http_server.h"
#include "web/status_page.h"

namespace tav {

namespace {

constexpr std::array kRoutes = {
    Route{"GET", "/status.json", true, &serveStatusJson},
    Route{"HEAD", "/status.json", true, &serveStatusJson},
    Route{"GET", "/", false, &servePage},
    Route{"HEAD", "/", false, &servePage},
    Route{"POST", "/config/", false, &postConfiguration},
    Route{"POST", "/cgi-bin/", false, &postCgi},
};

constexpr std::array kHandOvers = {
    HandOver{"TAVP", false},
    HandOver{"TAVPS", true},
};

bool sameWord(std::string_view a, std::string_view b) { return String(a).equalsIgnoreCase(b); }

}  // namespace

const Route* findRoute(std::string_view method, std::string_view uri) {
  for (const Route& route : kRoutes) {
    if (!sameWord(route.method, method)) continue;
    if (route.exact ? uri == route.path : uri.starts_with(route.path)) return &route;
  }
  return nullptr;
}

const HandOver* findHandOver(std::string_view firstToken) {
  for (const HandOver& handOver : kHandOvers) {
    if (sameWord(handOver.word, firstToken)) return &handOver;
  }
  return nullptr;
}

void servePage(HTTPServer& server) {
  server.serve(false, false);
}

void serveStatusJson(HTTPServer& server) {
  HTTPResponse response;
  response.setContent(statusJson(server.host()), "application/json");
  server.answer(response);
}

}  // namespace tav
