/*
 * Edits page text in memory: markers and placeholders give way to configuration values, form
 * widgets, notes and the log, and further functions make a directory listing, message boxes and
 * launcher arguments. fillConfigurationPage works in a fixed order, whole pieces first, so that
 * placeholders inside an inserted menu are filled by the later steps. Launcher arguments pass from
 * one request to a later one: setJnlpArguments stores them per peer in the WebState, under its
 * mutex, and insertJnlpArguments puts them into the page.
 */
#include "web/page_parts.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "log/log.h"
#include "web/config_html.h"
#include "web/http_server.h"
#include "web/page_text.h"
#include "web/status_page.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {

namespace {

constexpr size_t kMaxNameDistance = 24;
constexpr size_t kMaxWidgetComment = 40;
constexpr size_t kMaxListing = 400;
constexpr time_t kJnlpSeconds = 19;

void replaceEditorValues(const Config& config, std::string& text) {
  Log& log = Log::instance();
  size_t from = 0;
  for (;;) {
    size_t first = text.find('@', from);
    if (first == std::string::npos) return;
    size_t second = text.find('@', first + 1);
    if (second == std::string::npos) return;
    // The distance includes the opening mark, so a name has at most 22 characters. Anything longer
    // is taken for ordinary text between two @ signs.
    if (second - first >= kMaxNameDistance) {
      from = second + 1;
      continue;
    }
    std::string name = text.substr(first + 1, second - first - 1);
    std::optional<int> index = config.findIndex(name);
    if (!index || name.empty()) {
      log.debugf("HTTPServer::serve", "replace error: %s does not exist", name.c_str());
      from = second + 1;
      continue;
    }
    // Values go into form fields: escaped, they cannot end the attribute.
    std::string value = escapeHtml(valueText(config.item(*index).editorValue));
    replace(text, "@" + name + "@", value);
    // Continues after the inserted value, so an @ inside it does not start another placeholder.
    from = first + value.size();
  }
}

std::string widget(const Config& config, const std::string& comment) {
  // SELECT is followed directly by the item's name, and substr(6) drops the word: SELECTabc asks
  // for a four-state choice for abc.
  if (comment.starts_with("SELECT")) return fourStateSelect(config, comment.substr(6));
  return checkbox(config, comment);
}

// Tries each short comment of the page as a widget. One that fails ends in the handler, which
// replaces a comment ending in "Error" with the item's message and leaves others in the page, so
// ordinary comments and unused markers survive.
void replaceWidgets(const Config& config, std::string& text) {
  size_t from = 0;
  for (;;) {
    size_t start = text.find("<!-- ", from);
    if (start == std::string::npos) return;
    size_t end = text.find(" -->", start + 5);
    if (end == std::string::npos) return;
    // The distance includes the 5 characters of the opening, which leaves at most 34 for the
    // comment's text.
    if (end - start >= kMaxWidgetComment) {
      from = end + 4;
      continue;
    }
    std::string comment = text.substr(start + 5, end - start - 5);
    std::string whole = "<!-- " + comment + " -->";
    try {
      std::string made = widget(config, comment);
      replace(text, whole, made);
      from = start + made.size();
    } catch (const Exception&) {
      if (!comment.ends_with("Error")) {
        from = end + 4;
        continue;
      }
      // Drops the 5 letters of the ending, so abcError yields abc. What indexOf throws leaves the
      // function, as the handler is outside its own try block.
      std::string name = comment.substr(0, comment.size() - 5);
      std::string message = config.item(config.indexOf(name)).message;
      replace(text, whole, message);
      from = start + message.size();
    }
  }
}

std::string savedNote(const std::vector<std::string>& changes) {
  std::string note = "\n<section class=\"panel saved\"><b><i18n>Saved</i18n></b>";
  if (changes.empty()) {
    note += " (<i18n>nothing changed</i18n>)";
  } else {
    note += ":";
    for (const std::string& change : changes) note += " <code>" + escapeHtml(change) + "</code>";
  }
  return note + "</section>\n";
}

std::string foldedLog(const std::string& log) {
  // An empty log gives an empty text, so its marker vanishes and no empty fold is shown.
  if (log.empty()) return {};
  return "<details class=\"log\"><summary><i18n>Server log</i18n></summary>\n<pre class=\"log\">" + escapeHtml(log) +
         "</pre></details>";
}

}  // namespace

void fillConfigurationPage(HTTPServer& server, const std::string& root, std::string& text, bool posted) {
  Config& config = server.host().config();
  const AcceptLanguage& languages = server.request().acceptLanguage;
  std::string help = config.errorHelp();
  if (!help.empty()) {
    // Brackets in the help text become the frame of a table. This happens before the help enters
    // the page, so brackets elsewhere in the page stay.
    replace(help, "[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
    replace(help, "]", "\n</tr></td></table>\n");
    replace(text, "<!-- firstErrorHelp -->", help);
  }
  // Comes before the value and widget steps, so that what these files contain is filled in too. A
  // file is read only when its marker is present, and an empty result leaves the marker as a
  // harmless comment.
  for (const char* part : {"menu", "writeBox"}) {
    std::string marker = std::string("<!-- ") + part + " -->";
    if (text.find(marker) == std::string::npos) continue;
    std::string piece = optionalPage(joinPath(root, std::string("config/") + part), languages);
    if (!piece.empty()) replace(text, marker, piece);
  }
  if (posted) {
    // What was saved comes first; the tool output of the log stays below,
    // folded, for whoever wants it.
    replace(text, "<body>", "<body>" + savedNote(server.savedChanges()));
    replace(text, "<!-- log -->", foldedLog(Log::instance().takeMemoryLog()));
  }
  if (text.find("<!-- writers -->") != std::string::npos) replace(text, "<!-- writers -->", writerTableRows(config));
  constexpr const char* kOutOfService = "<!-- writersOutOfService -->";
  if (text.find(kOutOfService) != std::string::npos) replace(text, kOutOfService, writersOutOfService(server.host()));
  // Done before replaceEditorValues, which would look these two names up as items.
  replace(text, "@GROUP@", escapeHtml(config.group()));
  replace(text, "@USER@", escapeHtml(config.user()));
  replaceEditorValues(config, text);
  replaceWidgets(config, text);
}

std::string directoryListing(const std::string& root, const std::string& uri) {
  // Keeps the part up to the last slash: /docs/x lists /docs/.
  std::string directory = uri.substr(0, uri.rfind('/') + 1);
  std::string path = root + directory;
  std::vector<std::string> names;
  // A directory that cannot be opened leaves the list empty, and the page then shows just the
  // headings.
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "toc.html") continue;
      names.push_back(name);
      // The limit counts names as they are read, before the sorting and before stat drops entries.
      if (names.size() >= kMaxListing) break;
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
  std::string text = "<h1>Directory " + escapeHtml(directory) +
                     "</h1>\n<table>\n<tr><th><i18n>Name</i18n></th><th><i18n>Size</i18n></th>"
                     "<th><i18n>Date</i18n></th></tr>\n";
  for (std::string name : names) {
    struct stat status;
    // An entry that has vanished since, or a link that leads nowhere, is left out.
    if (::stat((path + name).c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) name += "/";
    std::string shown = escapeHtml(name);
    text += "<tr><td><a href=\"" + shown + "\">" + shown + "</a></td><td align=\"right\">" +
            std::to_string(static_cast<long long>(status.st_size)) + "</td><td align=\"right\">" +
            dateTime(status.st_mtime) + "</td></tr>\n";
  }
  return text + "</table>\n";
}

std::string optionalPage(const std::string& path, const AcceptLanguage& languages) {
  try {
    return readPage(path, languages).text;
  } catch (const Exception&) {
    return {};
  }
}

std::string errorBox(const ConfigError& error, const std::string& uri) {
  if (error.text.empty()) return {};
  bool isError = error.priority >= 100;
  std::string link;
  if (!uri.starts_with("/config/error")) {
    // Help that is neither a path nor an http address falls back to the general help page.
    std::string target = error.help.starts_with("/") || error.help.starts_with("http://") ? error.help
                                                                                          : "/config/error/help.html";
    link = "&nbsp;&nbsp;<a href=\"" + target + "\"><i18n>Solve</i18n>...</a>";
  }
  return std::string("<table bgcolor=") + (isError ? "\"#FF8080\"" : "\"#FFFF80\"") +
         " cellspacing=5 width=\"100%\">\n<tr><td><b>Server Configuration " + (isError ? "Error" : "Warning") +
         "</b></td></tr>\n<tr><td>" + error.text + link + "</td></tr>\n</table>\n<br>\n";
}

std::string translationBox(const std::string& uri) {
  std::string name = uri.substr(uri.rfind('/') + 1);
  size_t dot = name.rfind('.');
  // The suffix goes before the last dot: guide.html gives guide_en.html, and guide gives guide_en.
  std::string original = dot == std::string::npos ? name + "_en" : name.substr(0, dot) + "_en" + name.substr(dot);
  return "<table bgcolor=\"#FFC0C0\" cellspacing=5 width=\"100%\">\n<tr><td><b><i18n>Translation outdated</i18n>"
         ". <i18n>Compare with the</i18n> <a href=\"" + escapeHtml(original) +
         "\"><i18n>original</i18n></a></td></tr>\n</table>\n<br>\n";
}

void setJnlpArguments(WebState& state, const std::string& peer, std::string& uri, Clock& clock) {
  size_t at = uri.find(".jnlp?");
  if (at == std::string::npos) return;
  std::string query = uri.substr(at + 6);
  // Keeps the 5 characters of .jnlp and cuts from the question mark on, so that the uri names the
  // file again.
  uri.erase(at + 5);
  std::string arguments;
  // The loop also runs with start equal to the size, so an empty last piece counts: a&b gives two
  // arguments, an empty query gives one empty argument.
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    // The text goes into XML: escaped, a piece stays one argument.
    arguments += "<argument>" + escapeHtml(query.substr(start, end - start)) + "</argument>\n\t\t";
    start = end + 1;
  }
  time_t now = clock.now();
  std::lock_guard guard(state.jnlpMutex);
  // Each store also clears the expired slots of other peers, which keeps old entries from piling
  // up. A slot exactly 19 seconds old still counts.
  std::erase_if(state.jnlp, [&](const auto& slot) { return now - slot.second.stored > kJnlpSeconds; });
  state.jnlp[peer] = WebState::JnlpSlot{arguments, now};
}

void insertJnlpArguments(WebState& state, const std::string& peer, Clock& clock, std::string& text) {
  std::string arguments;
  {
    // The arguments are copied under the lock and inserted after its release. The age is tested
    // here too, as slots are cleared only when a request stores new ones. Reading does not use a
    // slot up, so the page can be fetched again within the time.
    std::lock_guard guard(state.jnlpMutex);
    auto found = state.jnlp.find(peer);
    if (found == state.jnlp.end() || clock.now() - found->second.stored > kJnlpSeconds) return;
    arguments = found->second.arguments;
  }
  size_t at = text.find("<argument>");
  if (at == std::string::npos) return;
  text.insert(at, arguments);
  Log::instance().logf(kLogError, "Insert args: %s", arguments.c_str());
}

}  // namespace tav
