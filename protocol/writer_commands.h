// WriterCommands holds one command slot per writer: a client line that
// names a writer ("W<n> ...") while several connections wait is put into
// that writer's slot by the connection that read it, and taken by the
// thread that holds the writer the next time it looks for client input.
// Process-wide; every operation is thread-safe (one mutex).
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "engine/writer_table.h"

namespace tav {

class WriterCommands {
 public:
  // Replaces what the slot held. A writer outside 0..kMaxWriters-1 is
  // ignored.
  void put(int writer, std::string line);
  // The slot's line, leaving the slot empty; none when it is empty.
  std::optional<std::string> take(int writer);

  static WriterCommands& instance();

 private:
  std::mutex mutex_;
  std::array<std::optional<std::string>, kMaxWriters> slots_;  // guarded by mutex_
};

}  // namespace tav
