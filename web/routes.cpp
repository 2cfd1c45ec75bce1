/*
 * Matches a request against two constant tables, one by method and path and one by first word,
 * scanning from the top until an entry fits. The page handler may first exchange the path of a
 * launcher page for an information page, then leaves the rest to HTTPServer::serve. The JSON and
 * metrics handlers build their text from the host and answer directly, without the page templates.
 */
#include "web/routes.h"

#include <sys/stat.h>

#include <array>
#include <string>

#include "config/config.h"
#include "foundation/string.h"
#include "log/log.h"
#include "web/admin_actions.h"
#include "web/http_server.h"
#include "web/metrics.h"
#include "web/status_page.h"
#include "web/web_host.h"

namespace tav {

namespace {

// Order matters: the first match wins, so an exact path must stand above the prefix that covers
// it. With "/" first, GET "/status.json" would be served as a page.
constexpr std::array kRoutes = {
    Route{"GET", "/status.json", true, &serveStatusJson},
    Route{"HEAD", "/status.json", true, &serveStatusJson},
    Route{"GET", "/metrics", true, &serveMetrics},
    Route{"GET", "/", false, &servePage},
    Route{"HEAD", "/", false, &servePage},
    Route{"POST", "/config/writers/service", true, &postWriterService},
    Route{"POST", "/config/", false, &postConfiguration},
    Route{"POST", "/jobs/cancel", true, &postJobCancel},
    Route{"POST", "/cgi-bin/", false, &postCgi},
};

constexpr std::array kHandOvers = {
    HandOver{"TAVP", false},
    HandOver{"TAVPS", true},
};

bool sameWord(std::string_view a, std::string_view b) { return String(a).equalsIgnoreCase(b); }

}  // namespace

// The method ignores letter case, the path does not. A query string is part of the compared path:
// "/status.json?x=1" misses the exact route and falls to the prefix "/".
const Route* findRoute(std::string_view method, std::string_view uri) {
  for (const Route& route : kRoutes) {
    if (!sameWord(route.method, method)) continue;
    if (route.exact ? uri == route.path : uri.starts_with(route.path)) return &route;
  }
  return nullptr;
}

// Whole words are compared, so "TAVPS" cannot be taken for "TAVP" whatever their order.
const HandOver* findHandOver(std::string_view firstToken) {
  for (const HandOver& handOver : kHandOvers) {
    if (sameWord(handOver.word, firstToken)) return &handOver;
  }
  return nullptr;
}

namespace {

constexpr const char* kNetscapeLauncher = "/Spindlemaker/4netscape.html";

// The two parts are joined as they are, so the path must bring its leading slash.
bool existsBelow(const std::string& dir, const std::string& path) {
  struct stat status;
  return ::stat((dir + path).c_str(), &status) == 0;
}

// A launcher page needs the signed client of this server's version; while
// it is not installed the request gets the page that says so.
std::string launcherUri(const std::string& httpDir, std::string uri, std::string version) {
  if (!uri.ends_with(".html")) return uri;
  bool netscape = uri == kNetscapeLauncher;
  if (netscape && !existsBelow(httpDir, "/Spindlemaker/4netscape/swing.jar")) uri = "/Spindlemaker/4netscape/swing.html";
  if (!netscape && !uri.ends_with("/4MJR.html") && !uri.ends_with("/4pluginIE.html") &&
      !uri.ends_with("/4pluginRSA.html"))
    return uri;
  // A trailing letter is dropped and then any letter accepted: version "1.2c" is satisfied by
  // "version-1.2" as well as "version-1.2a" to "version-1.2z".
  if (!version.empty() && version.back() >= 'a' && version.back() <= 'z') version.pop_back();
  std::string marker = "/Spindlemaker/4pluginRSA/version-" + version;
  bool found = existsBelow(httpDir, marker);
  for (char letter = 'a'; !found && letter <= 'z'; ++letter) found = existsBelow(httpDir, marker + letter);
  if (!found || !existsBelow(httpDir, "/Spindlemaker/4pluginRSA/Spindlemaker.jar"))
    uri = "/Spindlemaker/4pluginRSA/info.html";
  return uri;
}

}  // namespace

void servePage(HTTPServer& server) {
  HTTPRequest& request = server.request();
  request.uri = launcherUri(server.host().config().getActiveValue("httpDir"), request.uri, server.host().version());
  server.serve(false, false);
  Log::instance().log(6, "HTTPServer::run() OK");
}

void serveStatusJson(HTTPServer& server) {
  HTTPResponse response;
  response.setContent(statusJson(server.host()), "application/json");
  server.answer(response);
}

void serveMetrics(HTTPServer& server) {
  HTTPResponse response;
  // The content type names the Prometheus text format, which scrapers check.
  response.setContent(metricsText(server.host()), "text/plain; version=0.0.4");
  server.answer(response);
}

}  // namespace tav
