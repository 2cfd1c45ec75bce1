/*
 * Passes client lines between threads through one slot per writer; a second put before a take
 * replaces the first line.
 */
#include "protocol/writer_commands.h"

namespace tav {

void WriterCommands::put(int writer, std::string line) {
  if (writer < 0 || writer >= kMaxWriters) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[static_cast<size_t>(writer)] = std::move(line);
}

std::optional<std::string> WriterCommands::take(int writer) {
  if (writer < 0 || writer >= kMaxWriters) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> line = std::move(slots_[static_cast<size_t>(writer)]);
  // Moving out of an optional leaves it engaged, so without the reset the next take would return a
  // leftover string instead of none.
  slots_[static_cast<size_t>(writer)].reset();
  return line;
}

WriterCommands& WriterCommands::instance() {
  static WriterCommands commands;
  return commands;
}

}  // namespace tav
