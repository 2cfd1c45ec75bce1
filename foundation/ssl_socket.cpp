#include "foundation/ssl_socket.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"
#include "foundation/ssl_certificate.h"
#include "foundation/ssl_context.h"

namespace tav {

namespace {

constexpr int kLevelDetail = 4;
constexpr int kReadWaitMillis = 1000;

struct CallResult {
  int result;
  int error;  // SSL_get_error's code; SSL_ERROR_NONE on success
  bool wantsMore() const { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }
};

// The transport under the TLS layer: the bytes read ahead first, then the
// descriptor, which is non-blocking so that no library call waits while
// holding the connection's lock; writes never raise SIGPIPE.
struct Transport {
  int fd;
  std::string readAhead;
  size_t offset = 0;
};

int transportWrite(BIO* bio, const char* data, int length) {
  auto* transport = static_cast<Transport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::send(transport->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int transportRead(BIO* bio, char* data, int length) {
  auto* transport = static_cast<Transport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (transport->offset < transport->readAhead.size()) {
    size_t n = std::min(static_cast<size_t>(length), transport->readAhead.size() - transport->offset);
    std::memcpy(data, transport->readAhead.data() + transport->offset, n);
    transport->offset += n;
    return static_cast<int>(n);
  }
  ssize_t n;
  do {
    n = ::recv(transport->fd, data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long transportControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int transportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* transportMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TAVserver connection");
    if (m) {
      BIO_meth_set_write(m, &transportWrite);
      BIO_meth_set_read(m, &transportRead);
      BIO_meth_set_ctrl(m, &transportControl);
      BIO_meth_set_create(m, &transportCreate);
    }
    return m;
  }();
  return method;
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int millisUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

// The TLS connection object with its transport and the lock every library
// call on it takes.
class SSLConnection {
 public:
  SSLConnection(SSL_CTX* context, int fd, std::string_view readAhead) : transport_{fd, std::string(readAhead)} {
    ssl_ = SSL_new(context);
    if (!ssl_) throw Exception("SSL_new failed");
    BIO* bio = transportMethod() ? BIO_new(transportMethod()) : nullptr;
    if (!bio) throw Exception("SSL_set_fd failed");
    BIO_set_data(bio, &transport_);
    SSL_set_bio(ssl_, bio, bio);
  }
  ~SSLConnection() { SSL_free(ssl_); }
  SSLConnection(const SSLConnection&) = delete;
  SSLConnection& operator=(const SSLConnection&) = delete;

  template <typename Call>
  CallResult call(Call libraryCall) {
    std::lock_guard<std::mutex> lock(mutex_);
    ERR_clear_error();
    int result = libraryCall(ssl_);
    return {result, result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result)};
  }

  // Waits up to `millis` for what the library wants; false at the time-out.
  bool waitFor(const CallResult& wanted, int millis) const {
    short events = wanted.error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    struct pollfd p = {transport_.fd, events, 0};
    int rc = ::poll(&p, 1, millis);
    return rc != 0;
  }

  size_t pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::max(0, SSL_pending(ssl_))) + transport_.readAhead.size() - transport_.offset;
  }

 private:
  Transport transport_;
  SSL* ssl_ = nullptr;
  mutable std::mutex mutex_;
};

SSLInputStream::SSLInputStream(SSLConnection& connection, int fd) : InputStream(fd, 16384), connection_(connection) {}

size_t SSLInputStream::pending() const { return InputStream::pending() + connection_.pending(); }

long SSLInputStream::fill() {
  if (position_ >= end_) position_ = end_ = 0;
  if (end_ >= buffer_.size()) return static_cast<long>(end_ - position_);
  // After a failed read the TLS connection carries nothing more; reading
  // on would give the same failure for ever.
  if (broken_) return -1;
  int room = static_cast<int>(std::min<size_t>(buffer_.size() - end_, INT_MAX));
  for (;;) {
    CallResult r = connection_.call([&](SSL* ssl) { return SSL_read(ssl, buffer_.data() + end_, room); });
    if (r.result > 0) {
      end_ += static_cast<size_t>(r.result);
      return r.result;
    }
    if (r.wantsMore()) {
      connection_.waitFor(r, kReadWaitMillis);
      continue;
    }
    broken_ = true;
    if (r.result == 0) throw Exception::format("SSL connection error %d", r.error);
    if (r.error == SSL_ERROR_SYSCALL) return r.result;
    diagnosticLog(kLevelDetail, "SSL_read: " + sslErrorReason());
    throw Exception::format("SSL_read error %d", r.error);
  }
}

SSLSocket::SSLSocket(Socket& plain, std::shared_ptr<const SSLContext> context, std::string_view readAhead,
                     int handshakeMillis)
    : Socket(plain.releaseDescriptor()), context_(std::move(context)) {
  setWriteTimeout(plain.writeTimeout());
  setNonBlocking(fd());
  try {
    connection_ = std::make_unique<SSLConnection>(context_->get(), fd(), readAhead);
    handshake(handshakeMillis);
  } catch (const Exception&) {
    // The plain socket closes the connection, as its owner expects: the
    // descriptor stays the same until then.
    plain.takeBackDescriptor(releaseDescriptor());
    throw;
  }
  stream_ = std::make_unique<SSLInputStream>(*connection_, fd());
}

SSLSocket::~SSLSocket() {
  connection_->call([](SSL* ssl) { return SSL_shutdown(ssl); });
}

void SSLSocket::handshake(int millis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    CallResult r = connection_->call([](SSL* ssl) { return SSL_accept(ssl); });
    if (r.result == 1) return;
    if (r.wantsMore()) {
      int left = millisUntil(deadline);
      if (left > 0 && connection_->waitFor(r, left)) continue;
      diagnosticLog(kLevelDetail, formatText(1023, "SSL_accept: no handshake within %d ms", millis));
    } else {
      diagnosticLog(kLevelDetail, "SSL_accept: " + sslErrorReason());
    }
    throw Exception::format("SSL_accept failed (%d, %d)", r.result, r.error);
  }
}

// Every wait for the peer is bounded by the write time-out; one that ends
// without room gives the connection up as a plain socket does.
long SSLSocket::write(const char* buffer, size_t length) {
  size_t done = 0;
  while (done < length && !stalled()) {
    int part = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
    CallResult r = connection_->call([&](SSL* ssl) { return SSL_write(ssl, buffer + done, part); });
    if (r.result > 0) {
      done += static_cast<size_t>(r.result);
    } else if (!r.wantsMore()) {
      break;
    } else if (!connection_->waitFor(r, writeTimeout())) {
      giveUpStalledPeer();
    }
  }
  return static_cast<long>(done);
}

}  // namespace tav
