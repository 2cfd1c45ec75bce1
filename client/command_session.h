// One command connection as a client holds it: connected, entered with
// "TAVPS" (TLS whenever the server offers it, its certificate checked
// against the known servers) or "TAVP" on request, greeted, switched to
// protocol level 6. Commands go out one at a time; their lines are read
// back as ServerLines. Owned by one thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/connection.h"
#include "client/line_reader.h"
#include "client/wire.h"
#include "foundation/exception.h"

namespace tav::client {

// A server that could not be used at all: unreachable, refusing the
// connection or the login, or showing another certificate than the one
// trusted. The program ends with its own exit status for these.
class ServerUnavailable : public Exception {
 public:
  using Exception::Exception;
  static ServerUnavailable format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
};

struct SessionOptions {
  bool plain = false;           // "TAVP": no TLS even when offered
  std::string knownServers;     // the trust file; empty: knownServersPath()
  int connectMillis = 10000;
  int greetingMillis = 30000;   // a server's first TLS client waits for its new key
  int wakeFd = -1;              // ends waits for the next line early (see LineReader);
                                // the waits for a reply go on (it must be non-blocking)
};

// What the server said before "OK connected".
struct Greeting {
  std::string version;               // "TAVserver Pro 1.0.0"
  std::vector<std::string> hints;    // the HINT texts (client defaults)
  std::vector<std::string> info;     // the other INFO texts (greeting file)

  bool has(std::string_view hint) const;
  // The number after "name " (or "name=") in a hint; `fallback` without it.
  int number(std::string_view name, int fallback) const;
};

class CommandSession {
 public:
  // Connects and enters. Throws ServerUnavailable: "cannot reach %s: %s",
  // "%s refused the connection: %s" (the server's ERR text), "%s sent no
  // greeting", the certificate change (see below) and TLS failures.
  CommandSession(const Endpoint& endpoint, const SessionOptions& options);

  const Greeting& greeting() const { return greeting_; }
  bool tls() const { return connection_.tls(); }
  // The fingerprint when this contact wrote it into the trust file first.
  const std::string& firstTrust() const { return firstTrust_; }
  const Endpoint& endpoint() const { return connection_.endpoint(); }

  // "login": throws ServerUnavailable "login refused by %s: %s".
  void login(const std::string& user, const std::string& password);

  void send(std::string_view line);       // a line feed is added
  void sendRaw(std::string_view bytes);
  // The next line; none at the time-out or the end (see ended()).
  std::optional<ServerLine> next(int millis);
  bool ended() const { return reader_.ended(); }
  LineReader& reader() { return reader_; }

  // Sends the command and reads to its final reply; notifications before
  // it go to `seen` when given. Throws Exception "connection to %s lost"
  // when no final line comes within the time.
  ServerLine command(std::string_view line, int millis = 30000, std::vector<ServerLine>* seen = nullptr);
  // Reads to the next final reply, as command() does after sending.
  ServerLine finalReply(int millis, std::vector<ServerLine>* seen = nullptr);
  // command() that throws Exception with the server's text on "ERR".
  std::string expectOk(std::string_view line, int millis = 30000);

 private:
  void enter(const SessionOptions& options);
  void checkCertificate(const SessionOptions& options);
  void readGreeting(int millis, std::optional<std::string> first);
  // The next line within the time, whatever signals come meanwhile.
  bool readLineWithin(std::string& line, int millis);
  void drainWake();

  Connection connection_;
  LineReader reader_;
  Greeting greeting_;
  std::string firstTrust_;
  int wakeFd_;
};

// The message of a changed certificate: both fingerprints and how to
// accept the new one.
std::string certificateChangedMessage(const std::string& server, const std::string& known,
                                      const std::string& presented, const std::string& file);

}  // namespace tav::client
