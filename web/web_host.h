// WebHost is what the web side needs from the daemon around it: the
// configuration, the clock, the figures of the command side (open
// connections, the spool store), the reload request and the hand-over of a
// connection to the command protocol. The server implements it (the web
// never includes the command protocol); tests implement it with fakes.
// Used by every connection thread at once; implementations must be
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "store/store.h"

namespace tav {

class Config;
class History;
class JobRegistry;
class Socket;
class WriterTable;

class WebHost {
 public:
  virtual ~WebHost() = default;
  virtual Config& config() = 0;
  virtual Clock& clock() = 0;
  virtual const WriterTable& writerTable() = 0;
  virtual History& history() = 0;
  virtual JobRegistry& jobs() = 0;
  // The administrator puts a writer taken out of service back into it.
  virtual void putInService(int writer) = 0;
  // When the daemon started.
  virtual time_t startTime() = 0;
  // The program's version string and edition (" Pro").
  virtual std::string version() = 0;
  virtual std::string edition() = 0;
  virtual int openConnections() = 0;
  // Jobs waiting in writer `writer`'s queue.
  virtual int queueLength(int writer) = 0;
  // Nothing while the configuration error kept the store from being made.
  virtual std::optional<StoreFigures> storeFigures() = 0;
  // A reload now when no command connection is open, else when the last
  // one closes.
  virtual void requestReload() = 0;
  // Serves the command protocol on the connection; `secure` asks for TLS
  // first ("TAVPS"). `readAhead` is what the client sent after the request
  // line and the web side had read already.
  virtual void commandProtocol(Socket& socket, bool secure, std::string_view readAhead) = 0;
  // The first request line and its headers have been read; what follows
  // (a page, a form's body, the command protocol) may take long.
  virtual void firstRequestRead() {}
  // The directory whose "cgi-bin" programs POSTs run.
  virtual std::string cgiDir() { return "/var/TAVserver/http"; }
};

}  // namespace tav
