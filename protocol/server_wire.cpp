// The lines a command connection sends: final replies with their
// openCommands accounting, notifications with their routing, numbered
// lines, and the cancellation check that peeks at the client's input.
#include <cstdarg>

#include "foundation/exception.h"
#include "foundation/socket.h"
#include "foundation/string.h"
#include "log/log.h"
#include "protocol/command_stream.h"
#include "protocol/server.h"
#include "protocol/wire.h"

namespace tav {

namespace {

// route logs only levels below this one, so a line passed with it is sent without a log entry.
constexpr int kNotLogged = 10;

std::string formatted(size_t limit, const char* fmt, va_list args) { return formatText(limit, fmt, args); }

}  // namespace

void Server::ok(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatted(kFinalTextLimit, fmt, args);
  va_end(args);
  sendFinal("OK ", text);
}

void Server::err(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatted(kFinalTextLimit, fmt, args);
  va_end(args);
  sendFinal("ERR ", text);
}

// The text is taken as it is and cut to the limit, so a percent sign in it is harmless, unlike in
// the format argument of ok.
void Server::okText(std::string_view text) { sendFinal("OK ", text.substr(0, kFinalTextLimit)); }

void Server::errText(std::string_view text) { sendFinal("ERR ", text.substr(0, kFinalTextLimit)); }

// Each reply sent uses up one open command. The check, the write and the decrement share one lock,
// so two threads cannot both answer the last command: with openCommands_ at 1 the first call
// writes and leaves 0, the second is logged and dropped.
void Server::sendFinal(std::string_view prefix, std::string_view text) {
  if (offline_) return;
  std::string line = wireLine(prefix, text);
  std::lock_guard<std::mutex> lock(writeMutex_);
  // Lines queued by job threads go out ahead of the reply. This writes to the socket directly
  // because writeLine would lock writeMutex_ a second time.
  if (onOwnerThread()) sendRelayedLocked();
  if (openCommands_ == 0) {
    Log::instance().logf(kLogCommand, "error: openCommands = %d", openCommands_);
    return;
  }
  socket_.write(line.data(), line.size());
  --openCommands_;
}

void Server::notify(const char* kind, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatted(kNotifyTextLimit, fmt, args);
  va_end(args);
  notifyText(kind, text);
}

void Server::notifyText(std::string_view kind, std::string_view text) {
  if ((kind == "CDRECORD" && !showCdrecord_) || (kind == "MKISOFS" && !showMkisofs_)) return;
  std::string line(kind);
  line.push_back(' ');
  line.append(text.substr(0, kNotifyTextLimit));
  route(std::move(line), kNotLogged);
}

// For code 12 and writer index 0, protocol 5 gives "12 W0 text". Protocol 6 gives "W1 12 text"
// once several writers are in use, because route then puts its own tag in front.
void Server::numbered(int code, std::string_view text, int logLevel) {
  std::optional<HeldWriter> writer = heldWriter();
  // The connection's own thread sends numbered lines without a writer too
  // (the MD5 listing of linkFile); they go out untagged. A job worker
  // without its writer has lost track of it.
  if (!writer && !onOwnerThread()) throw Exception("Internal error: Has no writer");
  std::string line = formatText(32, "%d ", code);
  // Level 5 clients read the writer from inside the line, counted from 0.
  if (writer && options_.protocol == 5 && writer->active) line += formatText(32, "W%d ", writer->index);
  line.append(text.substr(0, kNotifyTextLimit));
  route(std::move(line), logLevel);
}

// At protocol 5 and below route drops lines from threads other than the owner, so such a line is
// queued in relayed_ instead. It goes out with the owner thread's next reply or line.
void Server::reservationInfo(std::string_view text) {
  if (onOwnerThread() || options_.protocol >= 6) {
    notifyText("INFO", text);
    return;
  }
  if (offline_) return;
  std::lock_guard<std::mutex> lock(writeMutex_);
  relayed_.push_back(wireLine("", "INFO " + std::string(text.substr(0, kNotifyTextLimit))));
}

// Expects writeMutex_ to be held, since reservationInfo appends to relayed_ from other threads.
void Server::sendRelayedLocked() {
  if (offline_) relayed_.clear();
  for (const std::string& line : relayed_) socket_.write(line.data(), line.size());
  relayed_.clear();
}

void Server::route(std::string line, int logLevel) {
  if (offline_) return;
  if (!onOwnerThread() && options_.protocol <= 5) return;
  // With a single writer in use a line is unambiguous, so neither the lookup nor the tag is
  // needed.
  if (writersInUse_ > 1) {
    std::optional<HeldWriter> writer = heldWriter();
    if (!writer) throw Exception("Internal error: Has no writer");
    // This tag counts writers from 1, so index 0 becomes "W1 ".
    if (options_.protocol >= 6 && writer->active) line = formatText(32, "W%d ", writer->index + 1) + line;
  }
  if (logLevel < kNotLogged) Log::instance().log(logLevel, firstLine(line));
  writeLine(wireLine("", line));
}

void Server::writeLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (onOwnerThread()) sendRelayedLocked();
  socket_.write(line.data(), line.size());
}

// Sends the bytes without adding a line feed and leaves relayed_ queued for a later line. A short
// write throws.
void Server::writeRaw(const char* bytes, size_t count) {
  if (offline_) return;
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (socket_.write(bytes, count) != static_cast<long>(count)) throw Exception("Unexpected end of outStream");
}

// Returns false without touching the input on a foreign thread or when nothing is readable, so a
// job can call it while it works.
bool Server::isCommandCancelled() {
  if (!onOwnerThread() || !stream_->readable()) return false;
  std::string line;
  if (!stream_->readLine(line, 1024)) return false;
  std::string_view head = line;
  if (line.size() < 6) {
    Log::instance().logf(kLogToolOutput, "* isCommandCancelled: <%s>", line.c_str());
  } else {
    // Only the first six characters count, so "CANCEL 3" matches as well. A shorter line cannot
    // match.
    head = head.substr(0, 6);
  }
  if (String(head).equalsIgnoreCase("cancel")) return true;
  // The line read was an ordinary command, so it is kept and flagged as pending; otherwise it
  // would be lost from the stream.
  currentLine_ = line;
  pendingLine_ = true;
  return false;
}

}  // namespace tav
