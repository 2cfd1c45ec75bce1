// The pieces HTTPServer::serve puts into pages: the configuration pages'
// substitutions (help, menu, log, writers, editor values and widgets), the
// directory listing, the error and translation boxes, the shared page files
// and the launcher arguments. Called on the connection's thread.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "web/http_request.h"

namespace tav {

class Clock;
class HTTPServer;
class WebState;

inline constexpr const char* kAuthor = "The TAVserver developers";
inline constexpr const char* kAuthorHome = "/about.html";
inline constexpr const char* kProjectHome = "/about.html";

// Steps of a page below "/config/": first-error help, menu and writeBox,
// the log (after a form), writer rows, group and user, "@item@" editor
// values and the widget comments. Throws "%s does not exist" for an
// "<!-- nameError -->" comment that names no item.
void fillConfigurationPage(HTTPServer& server, const std::string& root, std::string& text, bool posted);

// "<h1>Directory ...": the entries of the directory of `uri` (at most 400,
// without "." and "toc.html"), sorted ignoring letter case.
std::string directoryListing(const std::string& root, const std::string& uri);

// The text of a shared page file ("head", "header", "footer") in its best
// language; "" when it does not exist.
std::string optionalPage(const std::string& path, const AcceptLanguage& languages);

// The box of the configuration error, "" when there is none.
std::string errorBox(const ConfigError& error, const std::string& uri);
// The box of a translation older than its original.
std::string translationBox(const std::string& uri);

// A launcher request with a query ("x.jnlp?a&b"): the query is taken off
// the uri and kept, XML-escaped, as "<argument>" elements for this peer.
void setJnlpArguments(WebState& state, const std::string& peer, std::string& uri, Clock& clock);
// Puts this peer's arguments (stored at most 19 seconds ago) before the
// first "<argument>" of the launcher page.
void insertJnlpArguments(WebState& state, const std::string& peer, Clock& clock, std::string& text);

}  // namespace tav
