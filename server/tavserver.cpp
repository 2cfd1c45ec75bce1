/*
 * Waits for the client's first move on a connection, hands it to the web server or the command
 * protocol accordingly, and logs the exceptions that come back from either. The pre-protocol place
 * is given back at the end of run() at the latest.
 */
#include "server/tavserver.h"

#include "foundation/exception.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "server/server_web_host.h"
#include "web/http_server.h"
#include "web/web_state.h"

namespace tav {

TAVserver::TAVserver(std::unique_ptr<Socket> socket, Services& services, PreProtocolPlace place,
                     int firstMoveMillis)
    : socket_(std::move(socket)), services_(services), place_(std::move(place)), firstMoveMillis_(firstMoveMillis) {}

TAVserver::~TAVserver() = default;

void TAVserver::run() {
  Log& log = Log::instance();
  // The reads of the first request earn its place time while the places
  // are crowded; once the place is given back they earn nothing.
  socket_->markStream().onReceived([this](size_t bytes) { place_.received(bytes); });
  try {
    if (socket_->markStream().available(firstMoveMillis_)) {
      serveFirstMover(*socket_, services_, [this] { place_.release(); });
    } else {
      // Silence leaves no first request to read, so the place goes back before the command
      // protocol starts.
      place_.release();
      runCommandProtocol(*socket_, services_);
    }
  } catch (const Exception& e) {
    if (!place_.expired()) log.logf(kLogError, "Exception: %s", e.message().c_str());
  } catch (const std::exception& e) {
    if (!place_.expired()) log.logf(kLogError, "Exception: %s", e.what());
  }
  // Covers an exception thrown before the first request was read. After the silent path this is a
  // repeated call, which release() has to bear.
  place_.release();
  log.debugText("threads", "terminated");
}

void serveFirstMover(Socket& socket, Services& services, const std::function<void()>& firstRequestRead) {
  ServerWebHost host(services, firstRequestRead);
  HTTPServer(socket, host, WebState::instance()).run();
}

}  // namespace tav
