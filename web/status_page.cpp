/*
 * Renders the server's current figures twice, as HTML fragments that serve() puts in place of the
 * markers in the status page and as one JSON object for programs, and also writes the about page.
 * The functions read the configuration, history, store and writer table through the WebHost when
 * called and keep nothing between calls. Labels and table colours in the HTML are dictionary keys
 * in i18n tags, so the fragments have to be inserted before the page is translated. The JSON
 * carries plain English words instead. Store figures can be absent, which shows as a question mark
 * in HTML and null in JSON.
 */
#include "web/status_page.h"

#include <array>

#include "config/config.h"
#include "engine/jobs/history.h"
#include "engine/queues/writer_table.h"
#include "web/config_html.h"
#include "web/jobs_page.h"
#include "web/page_text.h"
#include "web/web_host.h"
#include "web/writer_view.h"

namespace tav {

namespace {

// The colour is itself a dictionary key, so a cell has no usable background until translate() has
// run over the page.
constexpr std::string_view kCell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
constexpr std::string_view kCellEnd = "</td>";
// The same colour with its quotes, for cells that need further attributes and cannot use cell().
constexpr std::string_view kColour = "\"<i18n>colorTableCellBackground</i18n>\"";

// Inserts the content unescaped because callers pass i18n tags and entities; text from outside
// must go through escapeHtml first.
std::string cell(std::string_view content) {
  return std::string(kCell) + std::string(content) + std::string(kCellEnd);
}

// Whole megabytes, rounded down, from 1025 KB on: 1024 gives "1024 KB", 1025 gives "1 MB" and 2047
// still "1 MB".
std::string sizeText(int64_t kBytes) {
  return kBytes <= 1024 ? std::to_string(kBytes) + " KB" : std::to_string(kBytes / 1024) + " MB";
}

// Indexed by the writer state; a state past the table shows no text.
constexpr std::array kStateTexts = {
    "<i18n>free</i18n>",
    "<i18n>reserved</i18n>",
    "<i18n>blanking CD-RW</i18n> (cdrecord)",
    "<i18n>creating image</i18n> (mkisofs)",
    "<i18n>writing</i18n> (cdrecord)",
    "<i18n>fixating</i18n> (cdrecord)",
    "<i18n>verifying</i18n>",
    "<i18n>reading</i18n>",
};

// "out of service: 3 failed discs in a row"; "" for a writer in service.
std::string serviceText(const WriterView& view) {
  if (!view.outOfService) return {};
  // Without i18n tags, since this text goes into the JSON, which is not translated; stateText()
  // words the same notice for the page.
  return "out of service: " + std::to_string(view.outOfServiceAfter) + " failed discs in a row";
}

// The notice for a writer out of service is added below the state and does not replace it, as a
// writer can be both free and out of service.
std::string stateText(const WriterView& view, bool showUsers) {
  std::string text;
  // Compared while still signed: a negative state cast to size_t first would turn into a huge
  // index.
  if (view.state >= 0 && view.state < static_cast<int>(kStateTexts.size())) {
    text = kStateTexts[static_cast<size_t>(view.state)];
    if (view.state == kWriterReserved && showUsers && !view.reservedBy.empty())
      text += " <i18n>by</i18n> " + escapeHtml(view.reservedBy);
  }
  if (view.outOfService) {
    text += "<br><strong class=\"alert\"><i18n>out of service</i18n>: " + std::to_string(view.outOfServiceAfter) +
            " <i18n>failed discs in a row</i18n></strong>";
  }
  return text;
}

// A free writer shows a blank, a reserved one the time left, and the other states their
// percentage. 3725 seconds become 01:02:05: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5.
std::string progressText(const WriterView& view) {
  if (view.state == kWriterFree) return "&nbsp;";
  if (view.state == kWriterReserved) {
    // A reservation past its end shows 00:00:00 and not negative parts.
    int s = view.secondsLeft < 0 ? 0 : view.secondsLeft;
    return pad(s / 3600, 2) + ":" + pad(s / 60 % 60, 2) + ":" + pad(s % 60, 2);
  }
  return "&nbsp;" + std::to_string(view.percentage) + "%";
}

// Indexed by the writer state like kStateTexts, so a new state needs an entry at the same place in
// both. These are the untranslated names that JSON clients compare.
constexpr std::array kStateNames = {"free", "reserved", "blanking", "creating image",
                                    "writing", "fixating", "verifying", "reading"};

}  // namespace

// Gives the cells alone; the caller puts the row tags around them. Their order must follow the
// headings in sessionsFragment(), and askForProjectInfo must have the value used for those
// headings, or the columns shift.
std::string historyRowHtml(const HistoryRow& row, bool showUsers, bool askForProjectInfo) {
  std::string text = cell(std::to_string(row.number)) + cell(escapeHtml(row.date)) + cell(escapeHtml(row.time));
  text += "<td align=\"center\" bgcolor=" + std::string(kColour) + ">" +
          (showUsers ? escapeHtml(row.user) : std::string("<i18n>anonymous</i18n>")) + std::string(kCellEnd);
  text += "<td align=\"right\" bgcolor=" + std::string(kColour) + " nowrap=\"nowrap\">" + sizeText(row.sizeInKBytes) +
          std::string(kCellEnd);
  text += cell(escapeHtml(row.result));
  if (askForProjectInfo) {
    for (const std::string* field : {&row.initiator, &row.addressee, &row.project, &row.contents})
      text += cell(escapeHtml(*field));
  }
  return text;
}

std::string connectsFragment(WebHost& host) {
  Config& config = host.config();
  // Fetched once, so the presence test and the number come from the same snapshot. Without figures
  // the row stays, with a question mark for the count.
  std::optional<StoreFigures> store = host.storeFigures();
  return "<tr>\n" + cell("<i18n>Connections</i18n>") + cell(std::to_string(host.openConnections())) +
         cell(std::to_string(config.getActiveInt("maxOpenConnections"))) + "</tr><tr>\n" +
         cell("<i18n>Projects</i18n>") + cell(store ? std::to_string(store->sessionsTotal) : "?") +
         cell(std::to_string(config.getActiveInt("maxOpenSessions"))) + "</tr>\n";
}

std::string sessionsFragment(WebHost& host) {
  Config& config = host.config();
  bool showUsers = config.getActiveBoolean("showUsers");
  bool projectInfo = config.getActiveBoolean("askForProjectInfo");
  std::string text = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n";
  // The names are dictionary keys as well as the English headings: translate() falls back to the
  // key where a dictionary lacks it.
  for (const char* name : {"No", "Date", "Time", "User", "Size", "Result"})
    text += std::string("<th><i18n>") + name + "</i18n></th>";
  if (projectInfo) {
    for (const char* name : {"Initiator", "Addressee", "Project", "Contents"})
      text += std::string("<th><i18n>") + name + "</i18n></th>";
  }
  text += "\n</tr>\n";
  int length = config.getActiveInt("historyLength");
  // A historyLength of zero or less asks for no rows; cast directly, a negative one would become
  // an enormous count.
  for (const HistoryRow& row : host.history().newest(length > 0 ? static_cast<size_t>(length) : 0))
    text += "<tr>" + historyRowHtml(row, showUsers, projectInfo) + "</tr>\n";
  return text;
}

// Shows this run beside the total of this run and those before. Megabytes are added before the
// division, so 600 before and 600 now give a total of 1 GB, where dividing first would give 0.
std::string statisticsFragment(WebHost& host) {
  HistoryFigures f = host.history().figures();
  return "<tr>" + cell("<i18n>Sessions</i18n>") + cell(std::to_string(f.sessionsThisRun)) +
         cell(std::to_string(f.sessionsThisRun + f.sessionsBefore)) + "</tr>\n" + "<tr>" +
         cell("<i18n>GB written</i18n>") + cell(std::to_string(f.mBytesThisRun / 1024)) +
         cell(std::to_string((f.mBytesBefore + f.mBytesThisRun) / 1024)) + "</tr>\n";
}

std::string storeFragment(WebHost& host) {
  Config& config = host.config();
  std::optional<StoreFigures> store = host.storeFigures();
  // Takes a small function that picks the figure, and calls it only when there is a store to read.
  // The unit is added outside, so a missing figure reads "? MB".
  auto figure = [&](auto get) { return store ? std::to_string(get(*store)) : std::string("?"); };
  return "<tr>" + cell(figure([](const StoreFigures& s) { return s.sessionsTotal; }) + " <i18n>projects</i18n>") +
         cell(std::to_string(config.getActiveInt("maxMBytesPerSession")) + " <i18n>MB</i18n> <i18n>per project</i18n>") +
         "</tr><tr>" + cell(figure([](const StoreFigures& s) { return s.sizeInKBytes / 1024; }) + " <i18n>MB</i18n>") +
         cell(figure([](const StoreFigures& s) { return s.maxSizeInKBytes / 1024; }) + " <i18n>MB</i18n>") + "</tr>\n";
}

// The position in the configured list is the key to the writer table and the queues, counted from
// 0; the page counts from 1. The clock is read for each writer because the view includes the time
// left of a reservation.
std::string writersFragment(WebHost& host) {
  Config& config = host.config();
  bool showUsers = config.getActiveBoolean("showUsers");
  std::string text;
  std::vector<WriterRecord> writers = config.writers();
  for (size_t k = 0; k < writers.size(); ++k) {
    WriterView view = viewWriter(host.writerTable(), static_cast<int>(k), host.clock().now());
    view.queueLength = host.queueLength(static_cast<int>(k));
    // The description and media come from the configuration and are escaped; an empty media entry
    // shows "-" so the cell is not blank.
    text += "<tr>" + cell(std::to_string(k + 1)) + cell(escapeHtml(writers[k].description)) +
            cell(escapeHtml(writers[k].media.empty() ? "-" : writers[k].media)) + cell(stateText(view, showUsers)) +
            cell(progressText(view)) + "</tr>";
  }
  return text;
}

// Joins one notice per writer out of service with "; ". With none, or with no writers configured,
// it returns the sentence that they are in service, so the result is not empty. It holds i18n tags
// and must be translated before it is shown.
std::string writersOutOfService(WebHost& host) {
  std::vector<WriterRecord> writers = host.config().writers();
  std::string text;
  for (size_t k = 0; k < writers.size(); ++k) {
    WriterView view = viewWriter(host.writerTable(), static_cast<int>(k), host.clock().now());
    if (!view.outOfService) continue;
    text += std::string(text.empty() ? "" : "; ") + "<i18n>Writer</i18n> " + std::to_string(k + 1) + " (" +
            escapeHtml(writers[k].description) + "): <i18n>out of service</i18n>: " +
            std::to_string(view.outOfServiceAfter) + " <i18n>failed discs in a row</i18n>";
  }
  return text.empty() ? "<i18n>Every writer is in service.</i18n>" : text;
}

// Replaces the text read from the template for /about.html and then takes the same path through
// serve() as other pages. The head and body tags must stay without attributes, because serve()
// finds the places for its header and footer by those exact strings.
std::string aboutPage(WebHost& host) {
  struct Tool {
    ToolId id;
    const char* home;
  };
  static constexpr Tool kTools[] = {
      {ToolId::kCdrdao, "https://cdrdao.sourceforge.net/"},
      {ToolId::kCdrecord, "https://tracker.debian.org/pkg/cdrkit"},
      {ToolId::kDvdRwTools, "https://fy.chalmers.se/~appro/linux/DVD+RW/"},
      {ToolId::kMkisofs, "https://tracker.debian.org/pkg/cdrkit"},
      {ToolId::kMpg123, "https://www.mpg123.de/"},
      {ToolId::kOgg123, "https://xiph.org/vorbis/"},
      {ToolId::kSox, "https://sox.sourceforge.net/"},
  };
  std::string name = "TAVserver";
  std::string text =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
      "<html>\n<head>\n<title>" + name + " - <i18n>About</i18n></title>\n</head>\n<body>\n"
      "<h1>" + name + escapeHtml(host.edition()) + " " + escapeHtml(host.version()) + "</h1>\n"
      "<section class=\"panel\">\n<table class=\"panel\">\n"
      "<tr><td>This product includes software developed by the OpenSSL Project for use in the OpenSSL Toolkit "
      "(<a href=\"https://www.openssl.org/\">https://www.openssl.org/</a>).</td></tr>\n"
      "<tr><td>This product includes cryptographic software written by Eric Young (eay@cryptsoft.com). "
      "See <a href=\"https://www.openssl.org/\">the OpenSSL project</a>.</td></tr>\n"
      "</table>\n</section>\n"
      "<h2><i18n>Translation</i18n></h2>\n<section class=\"panel\">\n<table class=\"data\">\n"
      "<tr><td><i18n>Translator(s)</i18n></td><td><i18n>translators</i18n></td></tr>\n</table>\n</section>\n"
      "<h2><i18n>The local</i18n> " + name + " <i18n>uses</i18n></h2>\n<section class=\"panel\">\n"
      "<table class=\"data\">\n";
  Config& config = host.config();
  for (const Tool& tool : kTools) {
    // A tool that has not been identified keeps its row and link, with "-" as the link text.
    std::string id = config.toolIdentification(tool.id);
    text += "<tr><td><a href=\"" + std::string(tool.home) + "\">" + escapeHtml(id.empty() ? "-" : id) + "</a></td></tr>\n";
  }
  return text + "</table>\n</section>\n</body>\n</html>\n";
}

// Assembled by hand, so commas and brackets are set by the code around each part. Strings go
// through jsonString(), which supplies the quotes as well as the escaping; numbers are written
// bare.
std::string statusJson(WebHost& host) {
  Config& config = host.config();
  std::string json = "{\n  \"server\": " + jsonString("TAVserver" + host.edition() + " " + host.version()) + ",\n";
  json += "  \"openConnections\": " + std::to_string(host.openConnections()) + ",\n";
  json += "  \"maxOpenConnections\": " + std::to_string(config.getActiveInt("maxOpenConnections")) + ",\n";
  json += "  \"writers\": [";
  std::vector<WriterRecord> writers = config.writers();
  for (size_t k = 0; k < writers.size(); ++k) {
    WriterView view = viewWriter(host.writerTable(), static_cast<int>(k), host.clock().now());
    view.queueLength = host.queueLength(static_cast<int>(k));
    // An unknown state is given as its number in text, so 12 becomes "12"; "stateCode" has the
    // plain number in either case.
    std::string state = view.state >= 0 && view.state < static_cast<int>(kStateNames.size())
                            ? kStateNames[static_cast<size_t>(view.state)]
                            : std::to_string(view.state);
    // The comma goes in front of every writer but the first, which leaves none after the last.
    // "number" counts from 1 as on the page, and the seconds left are 0 unless the writer is
    // reserved.
    json += std::string(k ? "," : "") + "\n    {\"number\": " + std::to_string(k + 1) +
            ", \"description\": " + jsonString(writers[k].description) + ", \"media\": " + jsonString(writers[k].media) +
            ", \"state\": " + jsonString(state) + ", \"stateCode\": " + std::to_string(view.state) +
            ", \"percentage\": " + std::to_string(view.percentage) + ", \"medium\": " + jsonString(view.medium) +
            ", \"reservedBy\": " + jsonString(view.reservedBy) + ", \"queueLength\": " + std::to_string(view.queueLength) +
            ", \"inService\": " + (view.outOfService ? "false" : "true") + ", \"service\": " +
            jsonString(view.outOfService ? serviceText(view) : "in service") +
            ", \"failedDiscs\": " + std::to_string(view.failedDiscs) + ", \"job\": " + std::to_string(view.jobNumber) +
            ", \"reservationSecondsLeft\": " + std::to_string(view.state == kWriterReserved ? view.secondsLeft : 0) + "}";
  }
  json += writers.empty() ? "],\n" : "\n  ],\n";
  // jobsJson() brings its own member name and no closing comma, which is added here.
  json += "  " + jobsJson(host) + ",\n";
  std::optional<StoreFigures> store = host.storeFigures();
  if (store) {
    json += "  \"store\": {\"sessions\": " + std::to_string(store->sessionsTotal) +
            ", \"openSessions\": " + std::to_string(store->activeSessions) +
            ", \"maxOpenSessions\": " + std::to_string(store->maxOpenSessions) +
            ", \"sizeKB\": " + std::to_string(store->sizeInKBytes) +
            ", \"maxSizeKB\": " + std::to_string(store->maxSizeInKBytes) + "},\n";
  } else {
    // Null and not zeros, so a client can tell a store without figures from an empty one.
    json += "  \"store\": null,\n";
  }
  // Megabytes are left undivided here, so the sums are finer than the gigabytes on the status
  // page.
  HistoryFigures f = host.history().figures();
  json += "  \"statistics\": {\"sessionsThisRun\": " + std::to_string(f.sessionsThisRun) +
          ", \"sessionsTotal\": " + std::to_string(f.sessionsThisRun + f.sessionsBefore) +
          ", \"mBytesThisRun\": " + std::to_string(f.mBytesThisRun) +
          ", \"mBytesTotal\": " + std::to_string(f.mBytesThisRun + f.mBytesBefore) + "},\n";
  json += "  \"history\": [";
  int length = config.getActiveInt("historyLength");
  bool showUsers = config.getActiveBoolean("showUsers");
  // Stands in for an index: it decides the comma before a row and, still true after the loop,
  // closes an empty history as "[]" on one line.
  bool first = true;
  for (const HistoryRow& row : host.history().newest(length > 0 ? static_cast<size_t>(length) : 0)) {
    json += std::string(first ? "" : ",") + "\n    {\"number\": " + std::to_string(row.number) +
            ", \"date\": " + jsonString(row.date) + ", \"time\": " + jsonString(row.time) +
            ", \"user\": " + jsonString(showUsers ? row.user : "anonymous") +
            ", \"sizeKB\": " + std::to_string(row.sizeInKBytes) + ", \"result\": " + jsonString(row.result) + "}";
    first = false;
  }
  json += first ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

}  // namespace tav
