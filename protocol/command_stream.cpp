#include "protocol/command_stream.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <typeinfo>

namespace tav {

namespace {
constexpr size_t kBufferSize = 128 * 1024;
}

CommandStream::CommandStream(InputStream& connection, std::string_view readAhead)
    : InputStream(connection.fd(), kBufferSize),
      connection_(connection),
      direct_(typeid(connection) == typeid(InputStream)) {
  if (readAhead.size() > buffer_.size()) buffer_.resize(readAhead.size());
  if (!readAhead.empty()) std::memcpy(buffer_.data(), readAhead.data(), readAhead.size());
  end_ = readAhead.size();
}

size_t CommandStream::pending() const { return InputStream::pending() + connection_.pending(); }

long CommandStream::fill() {
  if (direct_) return InputStream::fill();
  if (position_ >= end_) position_ = end_ = 0;
  if (end_ >= buffer_.size()) return static_cast<long>(end_ - position_);
  long n = connection_.readBytes(buffer_.data() + end_, buffer_.size() - end_);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n;
}

bool CommandStream::waitReadable(int millis) {
  // Bytes the connection's stream (or its TLS layer) holds already never
  // make the descriptor readable again: a "cancel" among them would wait
  // for the client's next line.
  if (pending() > 0) return true;
  using SteadyClock = std::chrono::steady_clock;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
    if (rc >= 0 || errno != EINTR) return rc > 0;
  }
}

}  // namespace tav
