/*
 * Passes the outcome of a disc to the writer's state and words the message when a failure takes
 * the writer out of service. discFailed() sorts out cancels before it touches that state, so a
 * cancel neither adds to a failure streak nor ends it.
 */
#include "engine/jobs/writer_failures.h"

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

std::string outOfServiceText(int failedInARow) {
  return formatText(128, "out of service: %d failed discs in a row", failedInARow);
}

bool countsAgainstWriter(const std::string& message) {
  // The user's cancel of a running tool, or of the wait for a medium.
  return message.find("cancel") == std::string::npos;
}

void discWritten(Reservation& reservation) { reservation.entry().discWritten(); }

std::string discFailed(Reservation& reservation, const std::string& message) {
  if (!countsAgainstWriter(message)) return {};
  WriterState& entry = reservation.entry();
  if (!entry.discFailed(reservation.engine().settings().maxFailedDiscs)) return {};
  // The index counts from 0 and the message from 1: index 0 is "writer 1".
  std::string text = formatText(512, "writer %d (%s) %s", reservation.index() + 1,
                                reservation.writer().description.c_str(),
                                outOfServiceText(entry.outOfServiceAfter.load()).c_str());
  Log::instance().log(kLogError, text);
  return text + "\n";
}

}  // namespace tav
