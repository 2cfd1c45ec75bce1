#include "foundation/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "foundation/exception.h"

namespace tav {

namespace {
// The command protocol reads a plain socket through a stream of its own,
// so this reader's buffer is allocated only if something reads it.
constexpr size_t kReaderSize = 16384;
}  // namespace

Socket::Socket(int fd)
    : fd_(fd), markStream_(std::make_unique<MarkInputStream>(fd)),
      inputStream_(std::make_unique<InputStream>(fd, kReaderSize, kReaderSize)) {}

Socket::Socket(const std::string& host, int port) : fd_(-1) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* info = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &info) != 0 || !info)
    throw Exception("Socket: hostinfo == NULL");
  struct sockaddr_in address = *reinterpret_cast<sockaddr_in*>(info->ai_addr);
  ::freeaddrinfo(info);
  address.sin_port = htons(static_cast<uint16_t>(port));
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Exception("Socket: fd < 0");
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw Exception("Socket: cannot connect");
  }
  markStream_ = std::make_unique<MarkInputStream>(fd_);
  inputStream_ = std::make_unique<InputStream>(fd_, kReaderSize, kReaderSize);
}

Socket::~Socket() { close(); }

void Socket::close() {
  markStream_.reset();
  inputStream_.reset();
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  char buffer[4096];
  // One time limit for the whole drain: a peer that keeps sending a byte
  // now and then must not hold the connection's thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(drainSeconds_);
  for (bool last = false; !last;) {
    struct pollfd p = {fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the time is up, what has already arrived is read one last time.
    last = left.count() <= 0;
    int rc = ::poll(&p, 1, last ? 0 : static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd_);
  fd_ = -1;
}

int Socket::releaseDescriptor() {
  return std::exchange(fd_, -1);
}

std::string peerAddress(int fd) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET) {
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  }
  return "unknown";
}

// Each send takes what fits without blocking, so that the wait for room
// has a time limit: a blocking send waits for a reader for ever.
long Socket::write(const char* buffer, size_t length) {
  size_t done = 0;
  while (done < length && !stalled_) {
    ssize_t n = ::send(fd_, buffer + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitWritable()) giveUpStalledPeer();
    } else {
      break;
    }
  }
  return static_cast<long>(done);
}

bool Socket::waitWritable() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMillis_);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p = {fd_, POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // An error or hang-up is readiness too: the next send reports it.
    return rc != 0;
  }
}

void Socket::giveUpStalledPeer() {
  if (stalled_.exchange(true)) return;
  diagnosticLog(1, formatText(1023, "%s: the write made no progress for %d seconds: connection closed",
                              peerAddress(fd_).c_str(), writeTimeoutMillis_ / 1000));
  ::shutdown(fd_, SHUT_RDWR);
}

const std::string& Socket::peerName() {
  // A connected socket's peer never changes; the access line and the
  // debug lines ask for it several times per request.
  if (peerKnown_) return peerName_;
  std::string address = peerAddress(fd_);
  if (address != "unknown") {
    peerName_ = address;
    peerKnown_ = true;
  }
  return peerName_;
}

void Socket::setKeepAlive(bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) != 0)
    throw Exception::format("setsockopt SO_KEEPALIVE: %s", std::strerror(errno));
}

void Socket::setLinger(bool on, int seconds) {
  struct linger value = {on ? 1 : 0, seconds};
  if (::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
    throw Exception::format("setsockopt SO_LINGER: %s", std::strerror(errno));
}

ServerSocket::ServerSocket(int port, Clock* clock, const char* address) : port_(port) {
  Clock& waiter = clock ? *clock : Clock::system();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Exception("socket() failed");
  int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    diagnosticLog(1, formatText(1023, "set SO_REUSEADDR: errno = %d <%s>", errno, std::strerror(errno)));
  else
    diagnosticLog(1, "SO_REUSEADDR activated");
  struct sockaddr_in bindAddress = {};
  bindAddress.sin_family = AF_INET;
  bindAddress.sin_port = htons(static_cast<uint16_t>(port));
  bindAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address) ::inet_pton(AF_INET, address, &bindAddress.sin_addr);
  for (int attempt = 1;; ++attempt) {
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bindAddress), sizeof bindAddress) == 0) break;
    if (attempt >= 600) {
      ::close(fd_);
      throw Exception::format("cannot bind socket to port %d", port);
    }
    waiter.sleepSeconds(1);
  }
  // The system's largest backlog: with a short one a burst of clients
  // connecting at once is dropped or reset by the kernel before the accept
  // loop sees it.
  if (::listen(fd_, SOMAXCONN) != 0) {
    ::close(fd_);
    throw Exception("listen() failed");
  }
  socklen_t length = sizeof bindAddress;
  if (port == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bindAddress), &length) == 0)
    port_ = ntohs(bindAddress.sin_port);
}

ServerSocket::~ServerSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Socket> ServerSocket::accept() {
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Exception::format("accept() failed on port %d", port_);
  return std::make_unique<Socket>(fd);
}

}  // namespace tav
