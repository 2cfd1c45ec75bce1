// A server's status as its /status.json page gives it (the writers with
// their state, holder and queue, the spool store, the history), fetched
// over plain HTTP on the command port, and the choice among several
// servers of the one that can start a job soonest. Owned by one thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "client/connection.h"

namespace tav::client {

struct WriterStatus {
  int number = 0;
  std::string description;
  std::string media;       // "CD-R, CD-RW, DVD+R, ..."
  std::string state;       // "free", "writing", ...
  int stateCode = 0;       // 0 free ... 7 reading
  int percentage = 0;
  std::string medium;
  std::string reservedBy;
  int queueLength = 0;
};

struct ServerStatus {
  Endpoint endpoint;
  std::vector<WriterStatus> writers;
  nlohmann::json json;     // the whole page
};

// Parses the page. Throws Exception "%s sent an unreadable status: %s".
ServerStatus parseStatus(const Endpoint& endpoint, std::string_view body);
// GET /status.json. Throws ServerUnavailable when the server cannot be
// reached or answers with anything but 200.
ServerStatus fetchStatus(const Endpoint& endpoint, int millis);

// How long a job for `medium` would wait on the server: over its writers
// that can write that medium, the fewest jobs ahead (a busy writer counts
// as one more). -1 when no writer can take it.
int jobsAhead(const ServerStatus& status, const std::string& medium);
// The index of the server that starts the job soonest, the first of equals;
// -1 when none can take it.
int soonestServer(const std::vector<ServerStatus>& servers, const std::string& medium);

}  // namespace tav::client
