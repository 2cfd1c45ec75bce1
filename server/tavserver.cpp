#include "server/tavserver.h"

#include "foundation/exception.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "server/web_host.h"
#include "web/http_server.h"
#include "web/web_state.h"

namespace tav {

TAVserver::TAVserver(std::unique_ptr<Socket> socket, Services& services, int firstMoveMillis)
    : socket_(std::move(socket)), services_(services), firstMoveMillis_(firstMoveMillis) {}

TAVserver::~TAVserver() = default;

void TAVserver::run() {
  Log& log = Log::instance();
  try {
    if (socket_->markStream().available(firstMoveMillis_))
      serveFirstMover(*socket_, services_);
    else
      runCommandProtocol(*socket_, services_);
  } catch (const Exception& e) {
    log.logf(kLogError, "Exception: %s", e.message().c_str());
  } catch (const std::exception& e) {
    log.logf(kLogError, "Exception: %s", e.what());
  }
  log.debugText("threads", "terminated");
}

void serveFirstMover(Socket& socket, Services& services) {
  ServerWebHost host(services);
  HTTPServer(socket, host, WebState::instance()).run();
}

}  // namespace tav
