/*
 * Turns a byte source that delivers arbitrary pieces into whole lines and counted blocks. Both
 * reads work on one buffer, with start_ marking the first unconsumed byte, and call fill only when
 * the buffer cannot satisfy them, so bytes that arrive behind a line feed wait for the next call.
 * A read fixes its deadline on entry and its fills share it.
 */
#include "client/line_reader.h"

#include <chrono>

#include "client/connection.h"
#include "client/deadline.h"

namespace tav::client {

namespace {


constexpr size_t kChunk = 256 * 1024;

}  // namespace

ByteSource connectionSource(Connection& connection, int wake) {
  // The connection is captured by reference, so it must outlive the source.
  return [&connection, wake](char* buffer, size_t size, int millis) {
    return connection.read(buffer, size, millis, wake);
  };
}

bool LineReader::fill(int millis) {
  if (ended_) return false;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kChunk) {
    // Erasing only past 256 KiB of consumed bytes avoids moving the rest after each line.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  long n = source_(buffer_.data() + old, kChunk, millis);
  buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n == 0) ended_ = true;
  return n > 0;
}

LineReader::Status LineReader::readLine(std::string& line, int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  size_t scanned = 0;  // bytes after start_ known to hold no line feed
  for (;;) {
    size_t feed = buffer_.find('\n', start_ + scanned);
    if (feed != std::string::npos) {
      line.assign(buffer_, start_, feed - start_);
      start_ = feed + 1;
      return Status::kLine;
    }
    scanned = buffer_.size() - start_;
    // A wait that ends early (a signal's wake-up) returns to the caller.
    if (!fill(millisLeft(deadline))) return ended_ ? Status::kEnd : Status::kTimeout;
  }
}

bool LineReader::readBytes(std::string& out, size_t count, int millis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (buffer_.size() - start_ < count) {
    // An early wake-up is retried here, unlike in readLine; only the end or a passed deadline
    // gives up.
    if (!fill(millisLeft(deadline)) && (ended_ || millisLeft(deadline) == 0)) return false;
  }
  out.append(buffer_, start_, count);
  start_ += count;
  return true;
}

}  // namespace tav::client
