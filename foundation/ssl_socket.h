// SSLSocket is a command connection over TLS: it takes over the descriptor
// of the accepted plain Socket, performs the server handshake when it is
// made, and then reads through an SSLInputStream and writes through the TLS
// layer, so the command protocol runs on it unchanged.
// Threads: the connection's thread reads, job worker threads write (under
// the command handler's write lock). Both share the TLS connection object,
// which the socket guards with a mutex of its own, held only for single
// non-blocking library calls: a reader waiting for input never holds back
// a writer.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/input_stream.h"
#include "foundation/socket.h"

namespace tav {

class SSLConnection;
class SSLContext;

inline constexpr int kHandshakeMillis = 10000;

class SSLInputStream : public InputStream {
 public:
  // `fd` is the connection's descriptor, which waits for input poll.
  SSLInputStream(SSLConnection& connection, int fd);

  // The buffer's bytes and those the TLS layer has decrypted already.
  size_t pending() const override;

 protected:
  // Reads what the TLS layer gives into the free part of the buffer,
  // waiting while it wants more input. The peer's close throws "SSL
  // connection error %d" (end of input to read()); a system-call failure
  // is end of input; any other failure throws "SSL_read error %d" once,
  // and from then on the stream is at its end.
  long fill() override;

 private:
  SSLConnection& connection_;
  bool broken_ = false;
};

class SSLSocket : public Socket {
 public:
  // Takes over the descriptor of `plain` and performs the server handshake
  // with `context` within `handshakeMillis`. `readAhead` holds bytes
  // already read from the connection after the request line; the TLS layer
  // reads them first. Throws "SSL_new failed", "SSL_set_fd failed" or
  // "SSL_accept failed (%d, %d)" with the handshake's last result and the
  // library's error code for it (a time-out gives the want-read or
  // want-write code); the library's reason is logged at level 4. After a
  // failure `plain` owns the descriptor again.
  SSLSocket(Socket& plain, std::shared_ptr<const SSLContext> context, std::string_view readAhead = {},
            int handshakeMillis = kHandshakeMillis);
  // Sends the TLS close (without waiting for the peer's), then closes the
  // socket as a plain one.
  ~SSLSocket() override;

  // Writes everything through the TLS layer; returns the count written,
  // less when the connection failed or the peer took nothing for the write
  // time-out (taken over from the plain socket; it gives the connection up).
  long write(const char* buffer, size_t length) override;
  InputStream& inputStream() override { return *stream_; }

 private:
  void handshake(int millis);

  std::shared_ptr<const SSLContext> context_;
  std::unique_ptr<SSLConnection> connection_;
  std::unique_ptr<SSLInputStream> stream_;
};

}  // namespace tav
