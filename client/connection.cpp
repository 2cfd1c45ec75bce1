/*
 * Opens a TCP socket to a server and moves bytes over it, plain or through OpenSSL.
 * parseEndpoint() splits an address the user gave, the constructor resolves and connects it, and
 * startTls() may then be called before the first read or write. From then on ssl_ decides the
 * path: when it is set, read() and write() go through the TLS layer, otherwise straight to the
 * socket. The socket stays non-blocking throughout, so both try an operation and let waitFor()
 * poll when the socket is not ready.
 */
#include "client/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "client/deadline.h"
#include "foundation/exception.h"
#include "foundation/ssl_certificate.h"

namespace tav::client {

namespace {


// OpenSSL's two ways of saying that the non-blocking socket is not ready yet. Any other error ends
// the handshake, the read or the write.
bool wantsMore(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// Gives 0 for anything invalid, which also rejects port 0 itself. The limit of five digits keeps
// the sum within an int: "99999" is computed in full and then fails the 65535 test.
int parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

// A non-blocking connect to one address, finished within the time.
int connectTo(const addrinfo& address, int millis, std::string& reason) {
  // Non-blocking from the start, so that connect() returns at once and the poll below limits the
  // wait.
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  // EINPROGRESS is the normal answer here. A connect that succeeds at once takes the same way
  // through poll, which then reports the socket writable immediately.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
    reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  struct pollfd p = {fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // The socket turns writable when the attempt ends, whether it succeeded or failed; only SO_ERROR
  // tells which.
  if (::poll(&p, 1, millis) <= 0) {
    error = ETIMEDOUT;
  } else {
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  }
  if (error != 0) {
    reason = std::strerror(error);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A host with a colon in it is an IPv6 address and needs brackets to keep its port apart: "::1"
// gives "[::1]:12411", which parseEndpoint() reads back.
std::string Endpoint::text() const {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Endpoint parseEndpoint(std::string_view text) {
  Endpoint endpoint;
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) throw Exception::format("invalid server address <%s>", std::string(text).c_str());
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw Exception::format("invalid server address <%s>", std::string(text).c_str());
      port = rest.substr(1);
      // A colon with nothing after it must be an error. An empty port would keep the default, so
      // "x" is put in for parsePort() to refuse.
      if (port.empty()) port = "x";
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
    // Reached only with exactly one colon. With several, the whole text is taken as a bare IPv6
    // address, so "::1" becomes the host and the port stays the default.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) port = "x";
  }
  if (host.empty()) throw Exception::format("invalid server address <%s>", std::string(text).c_str());
  endpoint.host = std::string(host);
  if (!port.empty()) {
    endpoint.port = parsePort(port);
    if (endpoint.port == 0) throw Exception::format("invalid server address <%s>", std::string(text).c_str());
  }
  return endpoint;
}

Connection::Connection(const Endpoint& endpoint, int millis)
    : endpoint_(endpoint), context_(nullptr, &SSL_CTX_free), ssl_(nullptr, &SSL_free) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  std::string port = std::to_string(endpoint.port);
  if (int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw Exception::format("cannot reach %s: %s", endpoint.text().c_str(), ::gai_strerror(rc));
  std::string reason = "no address";
  // Tries the addresses in the resolver's order and stops at the first that connects. When none
  // does, the error names the reason of the last one tried.
  for (addrinfo* address = found; address && fd_ < 0; address = address->ai_next) fd_ = connectTo(*address, millis, reason);
  ::freeaddrinfo(found);
  if (fd_ < 0) throw Exception::format("cannot reach %s: %s", endpoint.text().c_str(), reason.c_str());
}

Connection::~Connection() {
  // The closing message of TLS still needs the socket, so the descriptor is closed last. SSL_free
  // leaves it open because SSL_set_fd does not hand over ownership.
  if (ssl_) SSL_shutdown(ssl_.get());
  ssl_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// True only when the socket itself has something to report; a readable `wake` alone gives false.
// Errors and hang-ups count as ready too, so that the caller's next operation meets them.
bool Connection::waitFor(short events, int millis, int wake) const {
  struct pollfd p[2] = {{fd_, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int rc = ::poll(p, wake >= 0 ? 2 : 1, millis);
    if (rc < 0 && errno == EINTR) {
      if (wake >= 0) return false;  // the signal's own wake-up follows
      continue;
    }
    return rc > 0 && p[0].revents != 0;
  }
}

void Connection::startTls(int millis) {
  context_.reset(SSL_CTX_new(TLS_client_method()));
  if (!context_) throw Exception::format("TLS handshake with %s failed: %s", endpoint_.text().c_str(), sslErrorReason().c_str());
  ssl_.reset(SSL_new(context_.get()));
  SSL_set_fd(ssl_.get(), fd_);
  SSL_set_tlsext_host_name(ssl_.get(), endpoint_.host.c_str());
  // One deadline covers all rounds of the handshake, so a server that answers in small pieces
  // cannot stretch it.
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; an old entry there would make a mere
    // "not ready" look like a failure.
    ERR_clear_error();
    int rc = SSL_connect(ssl_.get());
    if (rc == 1) return;
    int error = SSL_get_error(ssl_.get(), rc);
    short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    if (!wantsMore(error) || !waitFor(events, millisLeft(deadline))) {
      std::string reason = wantsMore(error) ? "no answer in time" : sslErrorReason();
      // Without ssl_, tls() is false again and the destructor does not call SSL_shutdown on a
      // failed handshake.
      ssl_.reset();
      throw Exception::format("TLS handshake with %s failed: %s", endpoint_.text().c_str(), reason.c_str());
    }
  }
}

std::string Connection::fingerprint() const { return ssl_ ? peerCertificateFingerprint(ssl_.get()) : ""; }

// Poll cannot see these bytes, since they have already left the socket. Code that polls fd()
// itself has to ask here first.
bool Connection::pending() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }

long Connection::read(char* buffer, size_t size, int millis, int wake) {
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  if (!ssl_) {
    if (!waitFor(POLLIN, millis, wake)) return -1;
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      // Poll can report a socket ready that then has nothing to give; this counts as "none came",
      // not as the end.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      // A receive error is reported like an orderly end, as 0.
      return n < 0 ? 0 : n;
    }
  }
  for (;;) {
    // Reads before waiting, because decrypted bytes may be held in the TLS layer while the socket
    // stays silent.
    int n = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0) return n;
    int error = SSL_get_error(ssl_.get(), n);
    if (!wantsMore(error)) return 0;
    // TLS may have to send before it can deliver data, so the wait follows what OpenSSL asks for,
    // not the direction of the call.
    short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    if (!waitFor(events, millisLeft(deadline), wake)) return -1;
  }
}

void Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_) {
      // After "not ready" OpenSSL expects the same bytes again. `bytes` is shortened only after a
      // success, so the next round repeats the call unchanged.
      int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      int error = SSL_get_error(ssl_.get(), n);
      short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      if (!wantsMore(error) || !waitFor(events, 60000))
        throw Exception::format("connection to %s lost", endpoint_.text().c_str());
      continue;
    }
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer, which would end the program, into an error
    // that becomes the exception below.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(POLLOUT, 60000)) throw Exception::format("connection to %s lost", endpoint_.text().c_str());
      continue;
    }
    if (n <= 0) throw Exception::format("connection to %s lost", endpoint_.text().c_str());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tav::client
