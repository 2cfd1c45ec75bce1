// Client lines that arrive while the connection waits: in the store's
// session line, for a writer or for a medium. Any line cancels the wait
// except the accept commands, which change the job's options instead; a
// line that names another writer is handed to that writer's slot.
#include <array>

#include "config/config_item.h"
#include "engine/queues/writer_table.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/string.h"
#include "foundation/text.h"
#include "log/log.h"
#include "protocol/command_stream.h"
#include "protocol/server.h"
#include "protocol/services.h"

namespace tav {

namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kKeyLimit = 32;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  StringTokenizer tokens(line, " \t\n");
  while (tokens.hasMoreTokens()) result.push_back(tokens.nextToken());
  return result;
}

}  // namespace

void Server::notifyRank(int rank) {
  // A worker of a job on several writers waits in line before it holds a
  // writer: its rank has no writer to be tagged with, and must not end
  // the worker with "Has no writer".
  if (writersInUse() > 1 && !heldWriter()) return;
  notify("HINT", "rank %d", rank);
}

bool Server::pollCancel() { return waitForCancel(1); }

bool Server::waitForCancel(int seconds) {
  // A job worker still in line for its writer only waits; the
  // connection's own thread watches the client.
  if (offline_ || (!onOwnerThread() && !heldWriter())) {
    services_.clock().sleepSeconds(seconds);
    return false;
  }
  if (onOwnerThread()) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    sendRelayedLocked();
  }
  return filterCancel(stream_->waitReadable(seconds * 1000));
}

bool Server::filterCancel(bool inputAvailable) {
  std::optional<HeldWriter> writer = heldWriter();
  // The session line runs on the connection's own thread, which holds no
  // writer: it reads its own input. Only a job's worker must have one.
  if (!writer && !onOwnerThread()) throw Exception("Internal error: Has no writer");
  std::string line;
  std::optional<std::string> routed = writer ? WriterTable::instance().takeCommand(writer->index) : std::nullopt;
  if (routed) {
    line = std::move(*routed);
  } else {
    if (!inputAvailable || !onOwnerThread()) return false;
    if (!stream_->readLine(line, kLineSize)) return true;
    keepLine(line.substr(0, line.find_first_of(std::string_view("\0\r\n", 3))));
    pendingLine_ = true;
  }
  if (routeToWriter(line, writer)) {
    // The other writer's thread consumes it; the command loop must not.
    pendingLine_ = false;
    return false;
  }
  std::vector<std::string> parts = words(line);
  if (parts.empty()) return true;
  String command(parts[0]);
  Log& log = Log::instance();
  if (command.equalsIgnoreCase("setBurnOffline")) {
    log.log(kLogCommand, "Server::filterCancel: setBurnOffline");
    offline_ = true;
    options_.burnOffline = true;
    return false;
  }
  bool accepted = true;
  if (command.equalsIgnoreCase("setAcceptEmptyCD")) {
    log.log(kLogCommand, "Server::filterCancel: setAcceptEmptyCD");
    options_.rejectEmptyCD = false;
  } else if (command.equalsIgnoreCase("setAcceptKey") || command.equalsIgnoreCase("setAcceptKey2")) {
    options_.acceptKey = cutTo(parts.size() > 1 ? parts[1] : "default", kKeyLimit);
    log.logf(kLogCommand, "Server::filterCancel: setAcceptKey2 <%s>", options_.acceptKey.c_str());
  } else if (command.equalsIgnoreCase("setAcceptMedium")) {
    log.log(kLogCommand, "Server::filterCancel: setAcceptMedium");
    if (std::optional<std::string> medium = writerMedium()) options_.medium = *medium;
  } else if (command.equalsIgnoreCase("setAcceptWithoutUserID")) {
    log.log(kLogCommand, "Server::filterCancel: setAcceptWithoutUserID");
    options_.rejectWithoutUserID = false;
  } else {
    accepted = false;
  }
  if (!accepted) return true;
  pendingLine_ = false;
  loadMedium();
  return false;
}

// "W<n>" names a writer, counted from 0 (from 1 at protocol level 6 and
// above). A line for another writer goes to that writer's slot; one for
// the caller's own writer, or for no writer at all, loses the word and is
// read on.
bool Server::routeToWriter(std::string& line, const std::optional<HeldWriter>& writer) {
  size_t start = line.find_first_not_of(" \t\n");
  if (start == std::string::npos || line[start] != 'W') return false;
  size_t end = std::min(line.find_first_of(" \t\n", start), line.size());
  if (end - start < 2) return false;
  int n = parseConfigInteger(std::string_view(line).substr(start + 1, end - start - 1));
  if (options_.protocol >= 6) --n;
  if ((writer && n == writer->index) || n < 0 || n >= kMaxWriters) {
    line.erase(0, end);
    return false;
  }
  WriterTable::instance().putCommand(n, line);
  return true;
}

}  // namespace tav
