// HTTPServer::serve: the request path mapped below the web root, files sent
// as they are, and HTML and JNLP pages filled by the fixed sequence of
// substitutions of the templates.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <strings.h>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/socket.h"
#include "foundation/string.h"
#include "foundation/text.h"
#include "log/log.h"
#include "web/config_html.h"
#include "web/http_server.h"
#include "web/jobs_page.h"
#include "web/page_parts.h"
#include "web/page_text.h"
#include "web/status_page.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {

namespace {

// A directory below httpDir named like the request's host is that host's own root: host shop under
// /srv/web gives /srv/web/shop if that directory exists, else /srv/web. The name may be one path
// component only, so an empty, dotted or slashed one keeps httpDir.
std::string webRoot(const std::string& httpDir, const std::string& host) {
  if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos) return httpDir;
  std::string root = joinPath(httpDir, host);
  return isDirectory(root) ? root : httpDir;
}

// Only what lies inside the web root is served once links are resolved: a
// link that leads out of it (say to /etc/shadow, for a daemon that runs as
// root) is answered as a missing file. A path that does not exist is no
// concern here; the missing-file answer follows anyway.
bool leadsOutside(const std::string& resolvedRoot, const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> file(::realpath(path.c_str(), nullptr), &std::free);
  if (!file) return false;
  if (resolvedRoot.empty()) return true;
  std::string_view inside(file.get()), top(resolvedRoot);
  if (top == "/") return false;
  return !(inside == top || (inside.starts_with(top) && inside[top.size()] == '/'));
}

// The web root with its links resolved; "" when it cannot be.
std::string resolvedPath(const std::string& dir) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The directory markers are matched together with the slash behind them, so the value has to bring
// that slash back.
std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string locales(const AcceptLanguage& languages) {
  std::string text;
  for (const AcceptLanguage::Entry& entry : languages.entries()) {
    if (!text.empty()) text += ", ";
    text += entry.language;
    if (entry.country != "  ") text += "_" + entry.country;
  }
  return text;
}

}  // namespace

void HTTPServer::serve(bool posted, bool supportFailed) {
  Config& config = host_.config();
  Log& log = Log::instance();
  HTTPRequest& request = request_;
  std::string interval;
  if (request.uri.starts_with("/status.html?interval=")) {
    for (char c : request.uri.substr(22)) {
      if (c < '0' || c > '9') break;
      interval += c;
    }
    // A refresh of less than a second would be a page nobody can read.
    if (interval.empty() || std::stol(interval.substr(0, 6)) < 1) interval = "1";
    request.uri = "/status.html";
  }
  setJnlpArguments(state_, socket_.peerName(), request.uri, host_.clock());

  std::string httpDir = config.getActiveValue("httpDir");
  std::string root = webRoot(httpDir, request.host);
  std::string path = root + request.uri;
  // Checked once the file to send is known, and for a directory before it
  // redirects or names its index: each resolution costs a system call per
  // path component, and static files are asked for thousands of times a
  // second.
  std::string top = resolvedPath(httpDir);
  auto refusedAsOutside = [&](const std::string& variant) {
    if (!leadsOutside(top, path) && (variant == path || !leadsOutside(top, variant))) return false;
    log.logf(kLogConnection, "%s: %s leads out of the web root: not served", socket_.peerName().c_str(),
             request.uri.c_str());
    HTTPResponse response = HTTPResponse::notFound();
    answer(response);
    return true;
  };
  if (isDirectory(path)) {
    if (refusedAsOutside(path)) return;
    if (!request.uri.ends_with("/")) {
      HTTPResponse response = HTTPResponse::redirect(request.uri + "/");
      answer(response);
      return;
    }
    request.uri += fileExists(path + "index.html") || !fileExists(path + "toc.html") ? "index.html" : "toc.html";
    path = root + request.uri;
  }
  if (!fileExists(path)) {
    if (request.uri == "/index.html") {
      request.uri = "/status.html";
      path = root + request.uri;
    }
    if (!fileExists(path) && !fileExists(pageVariant(path, request.acceptLanguage))) {
      HTTPResponse response = HTTPResponse::notFound();
      answer(response);
      return;
    }
  }

  if (refusedAsOutside(pageVariant(path, request.acceptLanguage))) return;
  bool isPage = path.ends_with(".html") || path.ends_with(".htm") || path.ends_with(".jnlp");
  if (!isPage) {
    HTTPResponse response;
    if (request.ifModifiedSince >= 1)
      log.debugf("HTTPRequest2", "ifModifiedSince = %s", dateTime(request.ifModifiedSince).c_str());
    response.setFile(path, request.ifModifiedSince, config.mimeTypes());
    answer(response);
    return;
  }

  PageFile page = readPage(path, request.acceptLanguage);
  bool upToDate = page.modified >= modificationTime(path);
  std::string& text = page.text;
  if (request.uri == "/about.html") text = aboutPage(host_);
  if (request.uri == "/status.html") {
    if (config.errorPriority() >= 100 && state_.takeReloadTurn(host_.clock().now())) host_.requestReload();
    replace(text, "@STATUSNO@", std::to_string(state_.nextStatusNumber()));
    replace(text, "<!-- connects -->", connectsFragment(host_));
    replace(text, "<!-- sessions -->", sessionsFragment(host_));
    replace(text, "<!-- statistics -->", statisticsFragment(host_));
    replace(text, "<!-- store -->", storeFragment(host_));
    replace(text, "<!-- writers -->", writersFragment(host_));
    replace(text, "<!-- jobs -->", jobsFragment(host_));
    replace(text, "<!-- jobChoices -->", jobChoicesFragment(host_));
    replace(text, "<!-- jobHistory -->", jobHistoryFragment(host_));
  }
  if (request.uri == "/config.html") replace(text, "<!-- config -->", configPage(config));
  if (request.uri.starts_with("/config/") || supportFailed) fillConfigurationPage(*this, root, text, posted);
  if (text.find("<!-- directory -->") != std::string::npos)
    replace(text, "<!-- directory -->", directoryListing(root, request.uri));

  std::string head = optionalPage(joinPath(root, "head"), request.acceptLanguage);
  if (!head.empty()) replace(text, "<head>", head);
  if (!interval.empty())
    replace(text, "<head>",
            "<head>\n<meta http-equiv=\"Refresh\" content=\"" + interval + "; url=http://@SERVER@:@PORT@" +
                "/status.html?interval=" + interval + "\">");
  replace(text, "href=\"/default.css\"", "href=\"" + config.getActiveValue("CSSFile") + "\"");

  std::string body = "<body>" + optionalPage(joinPath(root, "header"), request.acceptLanguage) +
                     errorBox(config.error(), request.uri);
  if (!upToDate) body += translationBox(request.uri);
  replace(text, "<body>", body);
  replace(text, "</body>", optionalPage(joinPath(root, "footer"), request.acceptLanguage) + "</body>");

  std::string logoURL = config.getActiveValue("logoURL");
  if (!logoURL.empty())
    replace(text, "<!-- logo -->", "<img align=\"right\" src=\"" + escapeHtml(logoURL) + "\" alt=\"Logo\">");
  chooseLanguage(httpDir, request.acceptLanguage);
  const std::pair<std::string, std::string> variables[] = {
      {"@AUTHOR@", kAuthor},
      {"@AUTHORHOME@", kAuthorHome},
      {"@CONFIGDIR@/", withSlash(config.configDir())},
      {"@HTTPDIR@/", withSlash(httpDir)},
      {"@LANGUAGE@", request.acceptLanguage.language},
      {"@COUNTRY@", request.acceptLanguage.country},
      {"@LOCALES@", locales(request.acceptLanguage)},
      {"@PORT@", std::to_string(config.getActiveInt("portNo"))},
      {"@PRODUCT@", "TAVserver"},
      {"@PROJECTHOME@", kProjectHome},
      {"@StringBufferExisting@", std::to_string(StringBuffer::liveCount())},
      {"@StringBufferNo@", std::to_string(StringBuffer::madeCount())},
      {"@VERSION@", host_.version()},
  };
  // The host name comes from the client: it must not add markup.
  if (!request.host.empty()) replace(text, "@SERVER@", escapeHtml(request.host));
  for (const auto& [name, value] : variables) replace(text, name, value);
  if (text.find("<i18n>") != std::string::npos) translate(text, dictionaries(httpDir, request.acceptLanguage));
  replaceDateTags(text, host_.clock().now());
  if (text.find("utf-8") != std::string::npos) replace(text, "\xF6", "\xC3\xB6");
  bool jnlp = path.ends_with(".jnlp");
  if (jnlp) insertJnlpArguments(state_, socket_.peerName(), host_.clock(), text);

  HTTPResponse response;
  response.setContent(std::move(text), jnlp ? "application/x-java-jnlp-file" : "text/html");
  answer(response);
}

}  // namespace tav
