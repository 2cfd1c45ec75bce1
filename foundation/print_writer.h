// PrintWriter writes whole buffers to its own duplicate of a descriptor,
// waiting up to 60 seconds at a time for the peer to accept more.
// Not thread-safe; the command handler serialises writers with its lock.
#pragma once

#include <string_view>

namespace tav {

class PrintWriter {
 public:
  // Throws "PrintWriter::PrintWriter: dup %d %s" when dup fails.
  explicit PrintWriter(int fd);
  ~PrintWriter();
  PrintWriter(const PrintWriter&) = delete;
  PrintWriter& operator=(const PrintWriter&) = delete;

  // Writes until everything is out. Throws "timeout" when the descriptor
  // stays unwritable for 60 seconds; gives up quietly (after a debug line
  // under "PrintWriter::write") when the write itself fails.
  void write(const char* buffer, size_t offset, size_t length);
  void print(std::string_view text) { write(text.data(), 0, text.size()); }

  // Seconds to wait for writability; tests shorten it.
  void setTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }

 private:
  int fd_;
  int timeoutSeconds_ = 60;
};

}  // namespace tav
