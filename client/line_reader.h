// Reads the server's side of a command connection: lines ending in a line
// feed, and the raw bytes that follow some of them (the 2048 bytes after
// "701 sector N"). The bytes come from a ByteSource, so the same reader
// runs on a connection and on a string in tests. Owned by one thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tav::client {

class Connection;

// Gives up to `size` bytes: the count, 0 at the end, -1 when none came in
// `millis`.
using ByteSource = std::function<long(char* buffer, size_t size, int millis)>;

// The source of a connection; `wake` ends a wait early when readable (a
// signal's self-pipe).
ByteSource connectionSource(Connection& connection, int wake = -1);

class LineReader {
 public:
  explicit LineReader(ByteSource source) : source_(std::move(source)) {}

  enum class Status { kLine, kEnd, kTimeout };

  // The next line without its line feed (a carriage return before it is
  // kept: the server never sends one). kTimeout leaves a partial line
  // buffered for the next call.
  Status readLine(std::string& line, int millis);
  // Exactly `count` bytes appended to `out`; false at the end or time-out.
  bool readBytes(std::string& out, size_t count, int millis);
  // True when the connection ended.
  bool ended() const { return ended_; }

 private:
  bool fill(int millis);

  ByteSource source_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace tav::client
