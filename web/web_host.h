// WebHost is what the web side needs from the daemon around it: the
// configuration, the clock, the figures of the command side (open
// connections, the spool store), the reload request and the hand-over of a
// connection to the command protocol. The server implements it (the web
// never includes the command protocol); tests implement it with fakes.
// WebState is the web's own process-wide state. Both are used by every
// connection thread at once; implementations must be thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "store/store.h"

namespace tav {

class Config;
class History;
class Socket;
class WriterTable;

class WebHost {
 public:
  virtual ~WebHost() = default;
  virtual Config& config() = 0;
  virtual Clock& clock() = 0;
  virtual const WriterTable& writerTable() = 0;
  virtual History& history() = 0;
  // The program's version string and edition (" Pro").
  virtual std::string version() = 0;
  virtual std::string edition() = 0;
  virtual int openConnections() = 0;
  // Nothing while the configuration error kept the store from being made.
  virtual std::optional<StoreFigures> storeFigures() = 0;
  // A reload now when no command connection is open, else when the last
  // one closes.
  virtual void requestReload() = 0;
  // Serves the command protocol on the connection; `secure` asks for TLS
  // first ("TAVPS"). `readAhead` is what the client sent after the request
  // line and the web side had read already.
  virtual void commandProtocol(Socket& socket, bool secure, std::string_view readAhead) = 0;
  // The directory whose "cgi-bin" programs POSTs run.
  virtual std::string cgiDir() { return "/var/TAVserver/http"; }
};

// Counts failed editor passwords per peer address: after kMaxFailures
// within a minute the peer is refused for a minute.
class PasswordAttempts {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr time_t kWindowSeconds = 60;

  bool refused(const std::string& peer, time_t now);
  // True when this failure starts the refusal.
  bool fail(const std::string& peer, time_t now);
  void succeed(const std::string& peer);

 private:
  struct Record {
    int failures = 0;
    time_t first = 0;
    time_t refusedUntil = 0;
  };
  std::mutex mutex_;
  // State below is guarded by mutex_.
  std::map<std::string, Record> peers_;
};

class WebState {
 public:
  // Held while a configuration form is applied and its page served.
  std::mutex postMutex;

  // The status pages' counter (@STATUSNO@).
  long nextStatusNumber();

  // A status page asks for a reload while the configuration error stands,
  // at most once a minute.
  bool takeReloadTurn(time_t now);

  // The arguments of a launcher fetched with a query, kept per peer
  // address for the same peer's second fetch.
  struct JnlpSlot {
    std::string arguments;
    time_t stored = 0;
  };
  std::mutex jnlpMutex;
  std::map<std::string, JnlpSlot> jnlp;  // guarded by jnlpMutex

  PasswordAttempts passwordAttempts;

  static WebState& instance() {
    static WebState state;
    return state;
  }

 private:
  std::mutex mutex_;
  // State below is guarded by mutex_.
  long statusNumber_ = 0;
  time_t lastReloadRequest_ = 0;
  bool reloadRequested_ = false;
};

}  // namespace tav
