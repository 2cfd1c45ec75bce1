#include "protocol/server_pro.h"

#include "engine/dvd_media.h"
#include "engine/ownership.h"
#include "engine/writer_engine.h"
#include "engine/writer_status.h"
#include "log/log.h"
#include "protocol/services.h"

namespace tav {

void DVDplusRW::requireFeature(std::string_view name) { tav::requireFeature(services().engine()->settings(), name); }

ServerPro::ServerPro(Socket& socket, Services& services, std::string_view readAhead, int countedNumber)
    : DVDplusRW(socket, services, readAhead, countedNumber) {}

ServerPro::~ServerPro() { Log::instance().log(kLogToolOutput, "~ServerPro()"); }

std::string ServerPro::jobLabel(std::string_view text) const {
  return preparerPrefix(options().writeProtection) + std::string(text);
}

void ServerPro::writerStatus() {
  // Only the connection's own thread reports while it waits, and not while
  // a job on several writers waits: its lines need a writer to be tagged
  // with, and a job still in line holds none.
  if (!onOwnerThread() || (writersInUse() > 1 && !heldWriter())) return;
  std::shared_ptr<WriterEngine> engine = services().engine();
  const EngineSettings& settings = engine->settings();
  for (const std::string& line :
       writerStatusTexts(engine->table(), settings.writers, settings.showUsers, services().clock().now())) {
    numbered(199, line, 10);
  }
}

void runCommandProtocol(Socket& socket, Services& services, std::string_view readAhead, int countedNumber) {
  ServerPro handler(socket, services, readAhead, countedNumber);
  handler.run();
}

}  // namespace tav
