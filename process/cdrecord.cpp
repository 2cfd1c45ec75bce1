/*
 * Runs cdrecord for one device and passes each line read to the parser, whose verdict either lets
 * the line through to the caller or becomes an exception.
 */
#include "process/cdrecord.h"

#include "foundation/exception.h"

namespace tav {

Cdrecord::Cdrecord(std::string path, std::string_view deviceAddress, MediumState* medium,
                   ProcessServices services)
    : Process(std::move(path), services), parser_(medium, *services.clock) {
  addArg("dev=" + std::string(deviceAddress));
}

std::optional<std::string_view> Cdrecord::readLine(int timeoutSeconds) {
  std::optional<std::string_view> line = Process::readLine(timeoutSeconds);
  if (!line) return line;
  LineVerdict verdict = parser_.examine(*line);
  if (verdict) {
    // Stopping the tool has to come before the throw, which leaves this method.
    if (verdict.terminateTool) terminate();
    throw Exception(verdict.error);
  }
  return line;
}

}  // namespace tav
