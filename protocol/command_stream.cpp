#include "protocol/command_stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <typeinfo>

namespace tav {

namespace {
// An idle connection holds a command line at most; an upload gets the
// large reads it needs.
constexpr size_t kFirstBufferSize = 512;
constexpr size_t kUploadBufferSize = 128 * 1024;
}  // namespace

CommandStream::CommandStream(InputStream& connection, std::string_view readAhead)
    : InputStream(connection.fd(), kFirstBufferSize, kUploadBufferSize),
      connection_(connection),
      direct_(typeid(connection) == typeid(InputStream)) {
  if (readAhead.empty()) return;
  buffer_.resize(std::max(capacity(), readAhead.size()));
  std::memcpy(buffer_.data(), readAhead.data(), readAhead.size());
  end_ = readAhead.size();
}

size_t CommandStream::pending() const { return InputStream::pending() + connection_.pending(); }

long CommandStream::fill() {
  if (direct_) return InputStream::fill();
  size_t room = prepareRoom();
  if (room == 0) return static_cast<long>(end_ - position_);
  long n = connection_.readBytes(buffer_.data() + end_, room);
  noteRead(n, room);
  return n;
}

long CommandStream::readInto(char* to, size_t length) {
  if (length == 0 || InputStream::pending() > 0) return readBytes(to, length);
  if (!direct_) return connection_.readBytes(to, length);
  ssize_t n;
  do {
    n = ::read(fd_, to, length);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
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
