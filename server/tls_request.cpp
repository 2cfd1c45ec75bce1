#include "server/tls_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "config/config.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/socket.h"
#include "foundation/ssl_context.h"
#include "foundation/ssl_socket.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "protocol/services.h"

namespace tav {

namespace {

// The handshake time; tests of the daemon shorten it through the
// environment.
int handshakeMillis() {
  return std::max(1, shortenedWait("TAVserverHandshakeMillis", kHandshakeMillis));
}

void announce(Socket& socket, std::string_view line) { socket.write(line.data(), line.size()); }

// A command connection counted open before its handler exists; the handler
// takes the count over, else it is given back here.
class CountedConnection {
 public:
  CountedConnection(Services& services, Socket& socket)
      : services_(services), number_(services.openConnection(socket.fd(), peerAddress(socket.fd()))) {}
  ~CountedConnection() {
    if (number_ > 0) services_.closeConnection(number_);
  }
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;

  int handOver() { return std::exchange(number_, 0); }

 private:
  Services& services_;
  int number_;
};

}  // namespace

TlsSource tlsSource(const std::string& configDir) {
  std::string dir = stripTrailingSlashes(configDir);
  std::string administrators = joinPath(dir, "ssl.pem");
  struct stat st;
  if (::stat(administrators.c_str(), &st) == 0) return {administrators, true};
  return {joinPath(dir, "ssl-internal.pem"), false};
}

void serveTlsRequest(Socket& socket, Services& services, std::string_view readAhead) {
  Config& config = services.config();
  if (!config.getActiveBoolean("SSL")) {
    announce(socket, "SSL: not available\n");
    runCommandProtocol(socket, services, readAhead);
    return;
  }
  Log& log = Log::instance();
  log.log(kLogCommand, "Switching to SSL...");
  // The context is chosen before the announcement, so the line names the
  // certificate this handshake presents even when ssl.pem comes or goes
  // meanwhile.
  TlsSource source = tlsSource(config.configDir());
  std::shared_ptr<const SSLContext> context = serverContext(source.pemFile, !source.administrators);
  // Counted from here: the time a first key takes to be made is no time
  // the client kept silent, which the grace of an unproven connection
  // measures.
  CountedConnection counted(services, socket);
  announce(socket, source.administrators ? "SSL: JRE\n" : "SSL: internal\n");
  SSLSocket tls(socket, context, readAhead, handshakeMillis());
  log.log(kLogCommand, source.administrators ? "JRE SSL_accept OK" : "SSL_accept OK");
  runCommandProtocol(tls, services, {}, counted.handOver());
}

}  // namespace tav
