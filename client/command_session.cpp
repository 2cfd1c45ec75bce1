/*
 * Speaks the server's line protocol over one connection. Construction does the whole handshake: it
 * sends the opening request, starts TLS when the server offers it, checks the certificate,
 * collects the greeting and sets the protocol level. After that a command is one line out,
 * followed by lines in until a final reply. Replies carry nothing that ties them to a command
 * here, so each must be read to its final line before the next is sent.
 */
#include "client/command_session.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "client/deadline.h"
#include "client/known_servers.h"

namespace tav::client {

// Text beyond the 4095 characters that fit in the buffer is cut off by vsnprintf.
ServerUnavailable ServerUnavailable::format(const char* fmt, ...) {
  char text[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return ServerUnavailable(text);
}

// The whole hint must match: a hint "name=5" does not satisfy has("name") and is for number to
// read.
bool Greeting::has(std::string_view hint) const {
  for (const std::string& h : hints)
    if (h == hint) return true;
  return false;
}

// With the name "maxCopies", a hint "maxCopies=5" has '=' at index 9 and the number is read from
// index 10, giving 5. A longer name that merely starts the same is passed over, as is a hint
// without a value. The first match wins, and a value that is no number gives 0, not the fallback.
int Greeting::number(std::string_view name, int fallback) const {
  for (const std::string& h : hints) {
    if (h.size() > name.size() && h.compare(0, name.size(), name) == 0 &&
        (h[name.size()] == ' ' || h[name.size()] == '='))
      return std::atoi(h.c_str() + name.size() + 1);
  }
  return fallback;
}

std::string certificateChangedMessage(const std::string& server, const std::string& known,
                                      const std::string& presented, const std::string& file) {
  return "the certificate of " + server + " has changed\n" +
         "  trusted:   SHA256 " + known + "\n" +
         "  presented: SHA256 " + presented + "\n" +
         "Someone may be pretending to be the server. If its administrator replaced the certificate,\n" +
         "check the new fingerprint with them, then delete the line of " + server + " from\n" +
         "  " + file + "\n" +
         "and connect again to trust the new certificate.";
}

// Whatever keeps the connection from being entered makes the server
// unavailable, a lost connection as much as a refusal.
CommandSession::CommandSession(const Endpoint& endpoint, const SessionOptions& options) try
    : connection_(endpoint, options.connectMillis),
      reader_(connectionSource(connection_, options.wakeFd)),
      wakeFd_(options.wakeFd) {
  // The try block also covers the member initialisers, so a failure while connection_ is built
  // ends in the handlers below too.
  enter(options);
} catch (const ServerUnavailable&) {
  // Passed on unchanged; the next handler converts the other exceptions.
  throw;
} catch (const Exception& e) {
  throw ServerUnavailable(e.message());
}

void CommandSession::enter(const SessionOptions& options) {
  // The request goes out at once: a server closes connections that stay
  // silent, and one that hears nothing for long would speak first.
  connection_.write(options.plain ? "TAVP\n" : "TAVPS\n");
  std::string line;
  if (!readLineWithin(line, options.greetingMillis))
    throw ServerUnavailable::format("%s sent no greeting", endpoint().text().c_str());
  // This line has already been taken from the reader. If it belongs to the greeting, readGreeting
  // must get it from here, or it would be lost.
  std::optional<std::string> first = line;
  if (!options.plain && line.starts_with("SSL: ")) {
    // The answer about TLS is no part of the greeting.
    first.reset();
    if (line != "SSL: not available") {
      try {
        connection_.startTls(options.greetingMillis);
      } catch (const ServerUnavailable&) {
        throw;
      } catch (const Exception& e) {
        throw ServerUnavailable(e.message());
      }
      // Done before the greeting is read and before any login, so a changed certificate stops the
      // session before a password is sent.
      checkCertificate(options);
      // The TLS layer reads the connection from now on.
      reader_ = LineReader(connectionSource(connection_, options.wakeFd));
    }
  }
  readGreeting(options.greetingMillis, first);
  expectOk("setProtocol " + std::to_string(kProtocolLevel));
}

void CommandSession::checkCertificate(const SessionOptions& options) {
  // An empty option selects the default path.
  KnownServers known(options.knownServers.empty() ? knownServersPath() : options.knownServers);
  std::string server = endpoint().text();
  std::string presented = connection_.fingerprint();
  switch (known.check(server, presented)) {
    case KnownServers::Verdict::kKnown:
      return;
    case KnownServers::Verdict::kChanged:
      throw ServerUnavailable(certificateChangedMessage(server, known.known(server), presented, known.path()));
    case KnownServers::Verdict::kNew:
      // The first certificate seen from a server is stored and becomes the one later connections
      // are compared with. firstTrust_ records that this happened now.
      known.remember(server, presented);
      firstTrust_ = presented;
      return;
  }
}

// Reads up to the OK line that ends the greeting. The time limit applies to each line afresh, not
// to the greeting as a whole.
void CommandSession::readGreeting(int millis, std::optional<std::string> first) {
  for (;;) {
    std::string line;
    if (first) {
      line = *first;
      first.reset();
    } else if (!readLineWithin(line, millis)) {
      throw ServerUnavailable::format("%s sent no greeting", endpoint().text().c_str());
    }
    ServerLine parsed = parseServerLine(line);
    switch (parsed.kind) {
      case LineKind::kOk:
        return;
      case LineKind::kError:
        throw ServerUnavailable::format("%s refused the connection: %s", endpoint().text().c_str(),
                                        parsed.text.c_str());
      case LineKind::kHint:
        greeting_.hints.push_back(parsed.text);
        break;
      case LineKind::kInfo:
        // Only the first such line becomes the version; later ones are kept as ordinary
        // information.
        if (greeting_.version.empty() && parsed.text.starts_with("TAVserver"))
          greeting_.version = parsed.text;
        else
          greeting_.info.push_back(parsed.text);
        break;
      default:
        break;
    }
  }
}

// Uses command instead of expectOk so that a refusal becomes ServerUnavailable and names the
// server.
void CommandSession::login(const std::string& user, const std::string& password) {
  ServerLine reply = command("login " + encodeArgument(user) + " " + encodeArgument(password));
  if (reply.kind != LineKind::kOk)
    throw ServerUnavailable::format("login refused by %s: %s", endpoint().text().c_str(), reply.text.c_str());
}

bool CommandSession::readLineWithin(std::string& line, int millis) {
  // Fixed once, so repeated wake-ups shorten the remaining wait and cannot extend it.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    if (reader_.readLine(line, millisLeft(deadline)) == LineReader::Status::kLine) return true;
    // False covers both a closed connection and an expired limit; callers cannot tell them apart.
    if (reader_.ended() || millisLeft(deadline) == 0) return false;
    // Woken by a signal: the line is still to come, and the signal is for
    // the caller to take later.
    drainWake();
  }
}

// Left undrained, the descriptor would stay readable and wake the next wait at once. It has to be
// non-blocking, because the loop reads until nothing is left.
void CommandSession::drainWake() {
  char drain[64];
  if (wakeFd_ >= 0)
    while (::read(wakeFd_, drain, sizeof drain) > 0) {
    }
}

// Adds the newline, so the line must not bring its own.
void CommandSession::send(std::string_view line) { connection_.write(std::string(line) + "\n"); }

void CommandSession::sendRaw(std::string_view bytes) { connection_.write(bytes); }

// Returns nothing for a timeout, a wake-up or a closed connection alike. Unlike readLineWithin it
// returns on a wake-up without draining it, so the caller gets to react.
std::optional<ServerLine> CommandSession::next(int millis) {
  std::string line;
  if (reader_.readLine(line, millis) != LineReader::Status::kLine) return std::nullopt;
  return parseServerLine(line);
}

ServerLine CommandSession::command(std::string_view line, int millis, std::vector<ServerLine>* seen) {
  send(line);
  return finalReply(millis, seen);
}

// Each line that arrives starts the time limit anew, so a long answer may take longer than millis
// in total. Lines before the final one go to seen in order, or are dropped when it is null.
ServerLine CommandSession::finalReply(int millis, std::vector<ServerLine>* seen) {
  for (std::string line;;) {
    if (!readLineWithin(line, millis)) throw Exception::format("connection to %s lost", endpoint().text().c_str());
    ServerLine reply = parseServerLine(line);
    if (reply.isFinal()) return reply;
    if (seen) seen->push_back(reply);
  }
}

// The exception carries the server's text alone, without the command that was refused.
std::string CommandSession::expectOk(std::string_view line, int millis) {
  ServerLine reply = command(line, millis);
  if (reply.kind != LineKind::kOk) throw Exception(reply.text);
  return reply.text;
}

}  // namespace tav::client
