/*
 * Fetches a server's status page over HTTP, turns it into a ServerStatus and ranks servers by the
 * jobs standing before a new one. fetchStatus collects the whole response, checks its head and
 * hands the body to parseStatus; jobsAhead works on the parsed writers alone, and soonestServer
 * compares its results. A failed transfer leaves as ServerUnavailable, an unreadable page as
 * Exception.
 */
#include "client/server_status.h"

#include "client/command_session.h"

#include <algorithm>

namespace tav::client {

namespace {

// A missing key or a value of another type gives an empty string, so one absent field does not
// spoil the page.
std::string text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

int number(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<int>() : 0;
}

// Whether the writer's media list names the medium as a whole word.
bool writes(const WriterStatus& writer, const std::string& medium) {
  // A hit inside a longer word is passed over and the search goes on behind it: DVD-R in "DVD-RW,
  // DVD-R" first ends at the W and fails, then matches at position 8.
  size_t at = 0;
  while ((at = writer.media.find(medium, at)) != std::string::npos) {
    size_t end = at + medium.size();
    bool startOk = at == 0 || writer.media[at - 1] == ' ' || writer.media[at - 1] == ',';
    bool endOk = end == writer.media.size() || writer.media[end] == ',' || writer.media[end] == ' ';
    if (startOk && endOk) return true;
    at = end;
  }
  return false;
}

}  // namespace

ServerStatus parseStatus(const Endpoint& endpoint, std::string_view body) {
  ServerStatus status;
  status.endpoint = endpoint;
  try {
    status.json = nlohmann::json::parse(body);
    // Unlike the fields of a writer, the list itself is required: at throws without it, and the
    // handler below reports the page as unreadable.
    for (const nlohmann::json& w : status.json.at("writers")) {
      WriterStatus writer;
      writer.number = number(w, "number");
      writer.description = text(w, "description");
      writer.media = text(w, "media");
      writer.state = text(w, "state");
      writer.stateCode = number(w, "stateCode");
      writer.percentage = number(w, "percentage");
      writer.medium = text(w, "medium");
      writer.reservedBy = text(w, "reservedBy");
      writer.queueLength = number(w, "queueLength");
      status.writers.push_back(writer);
    }
  } catch (const nlohmann::json::exception& e) {
    throw Exception::format("%s sent an unreadable status: %s", endpoint.text().c_str(), e.what());
  }
  return status;
}

ServerStatus fetchStatus(const Endpoint& endpoint, int millis) {
  std::string response;
  try {
    Connection connection(endpoint, millis);
    connection.write("GET /status.json HTTP/1.0\r\nHost: " + endpoint.host + "\r\n\r\n");
    // HTTP/1.0: the body ends with the connection.
    char chunk[16384];
    // The time limit applies afresh to each read, not to the transfer as a whole.
    for (long n; (n = connection.read(chunk, sizeof chunk, millis)) != 0;) {
      if (n < 0) throw ServerUnavailable::format("%s sent no status in time", endpoint.text().c_str());
      response.append(chunk, static_cast<size_t>(n));
    }
  } catch (const ServerUnavailable&) {
    // Passed on unchanged; the next handler converts other exceptions, so a failed transfer has
    // one type for the caller.
    throw;
  } catch (const Exception& e) {
    throw ServerUnavailable(e.message());
  }
  size_t body = response.find("\r\n\r\n");
  // The 200 must stand in the first line. When it is missing, find gives npos, which is greater
  // than the position of the line feed, so the same comparison refuses that too.
  if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") > response.find('\n') || body == std::string::npos)
    throw ServerUnavailable::format("%s gave no status: %s", endpoint.text().c_str(),
                                    response.substr(0, response.find('\r')).c_str());
  return parseStatus(endpoint, std::string_view(response).substr(body + 4));
}

int jobsAhead(const ServerStatus& status, const std::string& medium) {
  int best = -1;
  for (const WriterStatus& writer : status.writers) {
    if (!writes(writer, medium)) continue;
    // The queue holds the job on the writer too; a writer busy without a
    // queue (a job of another kind) still counts as one ahead.
    int ahead = std::max(writer.queueLength, writer.stateCode != 0 ? 1 : 0);
    // The greater of the two counts, not their sum: a busy writer with a queue of 2 has 2 ahead, a
    // busy one without a queue has 1.
    if (best < 0 || ahead < best) best = ahead;
  }
  return best;
}

int soonestServer(const std::vector<ServerStatus>& servers, const std::string& medium) {
  int chosen = -1;
  int fewest = 0;
  for (size_t i = 0; i < servers.size(); ++i) {
    int ahead = jobsAhead(servers[i], medium);
    // A server without a fitting writer gives -1 and is skipped; the strict comparison keeps the
    // earlier one on a tie.
    if (ahead >= 0 && (chosen < 0 || ahead < fewest)) {
      chosen = static_cast<int>(i);
      fewest = ahead;
    }
  }
  return chosen;
}

}  // namespace tav::client
