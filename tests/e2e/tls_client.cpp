#include "tests/e2e/tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <stdexcept>

#include "foundation/ssl_certificate.h"

namespace tav::e2e {

namespace {

using Clock = std::chrono::steady_clock;

bool wantsMore(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

}  // namespace

// ---- TlsClient ----

TlsClient::TlsClient(int port)
    : CommandClient(port), context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free), ssl_(nullptr, &SSL_free) {}

TlsClient::~TlsClient() { ssl_.reset(); }

std::string TlsClient::request(std::string_view line, int millis) {
  send(line);
  std::optional<std::string> answer = readLine(millis);
  return answer ? *answer + "\n" : "";
}

bool TlsClient::waitFor(int error, int millis) {
  struct pollfd p = {fd_, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, millis) > 0;
}

void TlsClient::handshake(int millis) {
  if (!buffer_.empty()) throw std::runtime_error("bytes before the handshake: " + buffer_);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ssl_.reset(SSL_new(context_.get()));
  SSL_set_fd(ssl_.get(), fd_);
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl_.get());
    if (rc == 1) return;
    int error = SSL_get_error(ssl_.get(), rc);
    if (!wantsMore(error) || !waitFor(error, millisLeft(deadline)))
      throw std::runtime_error("handshake failed: " + sslErrorReason());
  }
}

std::string TlsClient::peerFingerprint() const { return ssl_ ? peerCertificateFingerprint(ssl_.get()) : ""; }

std::string TlsClient::protocolVersion() const { return SSL_get_version(ssl_.get()); }

void TlsClient::sendRaw(std::string_view bytes) {
  if (!ssl_) {
    CommandClient::sendRaw(bytes);
    return;
  }
  while (!bytes.empty()) {
    int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)));
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    int error = SSL_get_error(ssl_.get(), n);
    if (!wantsMore(error) || !waitFor(error, 10000)) return;
  }
}

bool TlsClient::fill(int millis) {
  if (!ssl_) return CommandClient::fill(millis);
  if (ended_) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    char chunk[4096];
    int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    int error = SSL_get_error(ssl_.get(), n);
    if (!wantsMore(error)) {
      ended_ = true;
      return false;
    }
    if (!waitFor(error, millisLeft(deadline))) return false;
  }
}

std::string TlsClient::closeTls(int millis) {
  SSL_shutdown(ssl_.get());
  std::string before = buffer_;
  buffer_.clear();
  auto deadline = Clock::now() + std::chrono::milliseconds(millis);
  while (fill(millisLeft(deadline))) {
  }
  return before + buffer_;
}

// ---- TavpsRelay ----

TavpsRelay::TavpsRelay(int daemonPort) : daemonPort_(daemonPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("relay cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

TavpsRelay::~TavpsRelay() {
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string TavpsRelay::announcement() {
  // A client that never came must not keep the relay waiting for it.
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  return announcement_;
}

void TavpsRelay::run() {
  int client = ::accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  int daemon = connectLoopback(daemonPort_);
  ::send(daemon, "TAVPS\n", 6, MSG_NOSIGNAL);
  char c;
  while (::recv(daemon, &c, 1, 0) == 1) {
    announcement_.push_back(c);
    if (c == '\n') break;
  }
  struct pollfd ends[2] = {{client, POLLIN, 0}, {daemon, POLLIN, 0}};
  for (bool open = true; open && ::poll(ends, 2, 20000) > 0;) {
    for (int i = 0; i < 2 && open; ++i) {
      if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[16384];
      ssize_t n = ::recv(ends[i].fd, chunk, sizeof chunk, 0);
      open = n > 0 && ::send(ends[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
  }
  ::close(client);
  ::close(daemon);
}

}  // namespace tav::e2e
