#include "foundation/print_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"

namespace tav {

namespace {
// A socket is written without blocking, so a peer that stops reading runs
// into the writability wait (and its time-out) instead of blocking the
// writer inside write(). Other descriptors take a plain write.
ssize_t writeSome(int fd, const char* p, size_t length) {
  ssize_t n = ::send(fd, p, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, length);
  return n;
}
}  // namespace

PrintWriter::PrintWriter(int fd) : fd_(::dup(fd)) {
  if (fd_ < 0) throw Exception::format("PrintWriter::PrintWriter: dup %d %s", fd, std::strerror(errno));
}

PrintWriter::~PrintWriter() { ::close(fd_); }

void PrintWriter::write(const char* buffer, size_t offset, size_t length) {
  const char* p = buffer + offset;
  while (length > 0) {
    struct pollfd w = {fd_, POLLOUT, 0};
    int rc = ::poll(&w, 1, timeoutSeconds_ * 1000);
    if (rc < 0 && errno != EINTR) {
      diagnosticDebug("PrintWriter::write",
                      formatText(1023, "select: errno = %d <%s>", errno, std::strerror(errno)));
    } else if (rc == 0) {
      throw Exception("timeout");
    }
    ssize_t n = writeSome(fd_, p, length);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      diagnosticDebug("PrintWriter::write",
                      formatText(1023, "write: errno = %d <%s>", errno, std::strerror(errno)));
      return;
    }
    if (n == 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace tav
