// What the connection does for the writing engine as its JobClient beyond
// the lines and the waits: the child log path of its tool runs, and the
// writer the calling thread holds, which the accept commands load.
#include "config/config.h"
#include "engine/child_log.h"
#include "engine/media/medium_inspection.h"
#include "engine/queues/writer_table.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/server.h"
#include "protocol/services.h"

namespace tav {

std::string Server::childLogPath() {
  return tav::childLogPath(config().getActiveValue("logDir"), client_.ownerId, startTime_, nextToolRun());
}

std::optional<HeldWriter> Server::heldWriter() const {
  std::optional<int> index = WriterTable::instance().heldBy(std::this_thread::get_id());
  if (!index) return std::nullopt;
  return HeldWriter{*index, true};
}

void Server::loadMedium() {
  std::optional<HeldWriter> writer = heldWriter();
  if (!writer) return;
  try {
    loadWriter(*services_.engine(), *this, writer->index);
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "load: %s", e.message().c_str());
  }
}

// The holder's own thread asks, so it may read the live record.
std::optional<std::string> Server::writerMedium() const {
  std::optional<HeldWriter> writer = heldWriter();
  if (!writer) return std::nullopt;
  return WriterTable::instance()[writer->index].medium.mediumType;
}

}  // namespace tav
