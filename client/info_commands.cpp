/*
 * Runs the commands that ask servers for information or manage an account. The writers, status and
 * history commands share showStatus(), which fetches from each server in turn and either prints
 * JSON or hands the status to the command's own print function. The two account commands instead
 * open a session, send one command and turn the reply into an exit code. Failures are reported
 * through the display.
 */
#include <iostream>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "client/credentials.h"
#include "client/server_status.h"
#include "client/tav_commands.h"

namespace tav::client {

namespace {

constexpr int kStatusMillis = 5000;

// Text that fills its column still gets one space, so that it never runs into the next column;
// long text shifts the rest of the line instead of being cut.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void printWriters(const ServerStatus& status) {
  for (const WriterStatus& w : status.writers) {
    std::string state = w.state;
    // The percentage appears only from state code 2 upwards and once it is above 0.
    if (w.stateCode >= 2 && w.percentage > 0) state += " " + std::to_string(w.percentage) + "%";
    std::string line = "  " + padded(std::to_string(w.number), 3) + padded(w.description, 34) +
                       padded(state, 16) + "queue " + std::to_string(w.queueLength);
    if (!w.medium.empty()) line += ", medium " + w.medium;
    if (!w.reservedBy.empty()) line += ", held by " + w.reservedBy;
    std::cout << line << "\n    writes " << w.media << "\n";
  }
}

// Gives a value as text for the tables: "-" when the key is missing or null, a string without its
// JSON quotes, and anything else as JSON writes it, so the number 12 becomes "12".
std::string field(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return "-";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

void printStatus(const ServerStatus& status) {
  const nlohmann::json& j = status.json;
  std::cout << "  " << field(j, "server") << ", " << field(j, "openConnections") << " of "
            << field(j, "maxOpenConnections") << " connections\n";
  printWriters(status);
  auto store = j.find("store");
  // The store may be missing or something other than an object; field() is called on it only after
  // this check, and the line below says so otherwise.
  if (store != j.end() && store->is_object()) {
    std::cout << "  spool: " << field(*store, "sessions") << " sessions (" << field(*store, "openSessions") << " of "
              << field(*store, "maxOpenSessions") << " open), " << field(*store, "sizeKB") << " of "
              << field(*store, "maxSizeKB") << " KB used\n";
  } else {
    std::cout << "  spool: not available (see the server's configuration)\n";
  }
}

void printHistory(const ServerStatus& status, int rows) {
  auto history = status.json.find("history");
  if (history == status.json.end() || !history->is_array() || history->empty()) {
    std::cout << "  no discs written yet\n";
    return;
  }
  int shown = 0;
  for (const nlohmann::json& row : *history) {
    // Compares before counting up: with rows = 2, the third pass finds shown at 2 and stops after
    // two printed rows.
    if (shown++ == rows) break;
    std::cout << "  " << padded(field(row, "number"), 5) << field(row, "date") << " " << field(row, "time") << "  "
              << padded(field(row, "user"), 22) << padded(field(row, "sizeKB") + " KB", 12) << field(row, "result")
              << "\n";
  }
}

// Fetches every server's status and shows it; unreachable servers are
// reported and make the status 3 when none answered.
int showStatus(const Options& options, Display& display, void (*print)(const ServerStatus&, int), int rows,
               const char* jsonPart) {
  int answered = 0;
  for (const std::string& server : options.servers) {
    // Parsed outside the try block, so an exception from here ends the whole command, while one
    // from the fetch below only skips this server.
    Endpoint endpoint = parseEndpoint(server);
    try {
      ServerStatus status = fetchStatus(endpoint, kStatusMillis);
      ++answered;
      if (options.json) {
        // Each server gives one JSON object on a line of its own, flushed at once, so a reader can
        // handle the answers as they come.
        nlohmann::json out = {{"event", "status"}, {"server", endpoint.text()}};
        if (jsonPart)
          out[jsonPart] = status.json.value(jsonPart, nlohmann::json());
        else
          out["status"] = status.json;
        // The JSON output is cut to the wanted rows here, as printHistory() does for the text
        // output. The size check keeps begin() + rows inside the array.
        if (jsonPart && std::string(jsonPart) == "history" && out["history"].is_array() &&
            out["history"].size() > static_cast<size_t>(rows))
          out["history"].erase(out["history"].begin() + rows, out["history"].end());
        std::cout << out.dump() << std::endl;
      } else {
        std::cout << endpoint.text() << "\n";
        print(status, rows);
      }
    } catch (const Exception& e) {
      display.error(kExitUnavailable, e.message());
    }
  }
  std::cout.flush();
  // Success needs an answer from every server listed: two answers from three servers give
  // kExitUnavailable, although both were shown.
  return answered == static_cast<int>(options.servers.size()) ? kExitOk : kExitUnavailable;
}

}  // namespace

int runWriters(const Options& options, Display& display) {
  // The row count means nothing here; the lambda drops it to fit the signature that printHistory()
  // needs.
  return showStatus(options, display, [](const ServerStatus& s, int) { printWriters(s); }, 0, "writers");
}

int runStatus(const Options& options, Display& display) {
  // A null part puts the whole status under "status" in the JSON output.
  return showStatus(options, display, [](const ServerStatus& s, int) { printStatus(s); }, 0, nullptr);
}

int runHistory(const Options& options, Display& display) {
  return showStatus(options, display, printHistory, options.historyRows, "history");
}

int runAccountNew(const Options& options, Display& display) {
  std::unique_ptr<CommandSession> session = openSession(options, display, "", false);
  ServerLine reply = session->command("newAccount " + encodeArgument(options.accountId) + " " +
                                      encodeArgument(options.accountMail), 60000);
  // Everything but an OK line counts as a refusal, and its text is shown as the reason.
  if (reply.kind != LineKind::kOk) {
    display.result(kExitJobFailed, "the server refused the account: " + reply.text, -1);
    return kExitJobFailed;
  }
  display.result(kExitOk, "account " + options.accountId + " made; its password was mailed to " + options.accountMail,
                 -1);
  return kExitOk;
}

int runPasswd(const Options& options, Display& display) {
  // Checked before the session opens, so a missing name costs no connection.
  if (options.user.empty()) {
    display.error(kExitUsage, "passwd needs --user NAME");
    return kExitUsage;
  }
  std::unique_ptr<CommandSession> session = openSession(options, display, "");
  std::string fresh;
  // A variable that is set replaces both prompts, and with them the comparison. Set but empty, it
  // still counts as set and ends at the check for an empty password below.
  if (const char* fromEnvironment = std::getenv("TAV_NEW_PASSWORD")) {
    fresh = fromEnvironment;
  } else {
    fresh = promptHidden("New password for " + options.user + ": ", options.user);
    // The input is hidden, so typing it twice is what catches a slip. Nothing has been sent to
    // change the password yet.
    if (promptHidden("Again: ", options.user) != fresh) {
      display.error(kExitUsage, "the two passwords differ; nothing was changed");
      return kExitUsage;
    }
  }
  if (fresh.empty()) {
    display.error(kExitUsage, "the new password is empty; nothing was changed");
    return kExitUsage;
  }
  ServerLine reply = session->command("changePassword " + encodeArgument(fresh));
  if (reply.kind != LineKind::kOk) {
    display.result(kExitJobFailed, "the server did not change the password: " + reply.text, -1);
    return kExitJobFailed;
  }
  display.result(kExitOk, "password of " + options.user + " changed", -1);
  return kExitOk;
}

}  // namespace tav::client
