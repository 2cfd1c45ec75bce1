// A client's byte stream to a server: a TCP connection, over TLS once
// startTls() has made the handshake. Reads wait with poll and a time-out,
// so a silent server never holds the client for ever. Owned by one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace tav::client {

inline constexpr int kDefaultPort = 12411;

// "host", "host:port" or "[v6-address]:port".
struct Endpoint {
  std::string host = "localhost";
  int port = kDefaultPort;

  std::string text() const;  // "host:port", the key of the trust file
};

// Throws Exception "invalid server address <%s>" for an empty host or a
// port that is not a number from 1 to 65535.
Endpoint parseEndpoint(std::string_view text);

class Connection {
 public:
  // Connects within `millis`. Throws Exception "cannot reach %s: %s" with
  // the address and the system's reason.
  Connection(const Endpoint& endpoint, int millis);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake as a client (no certificate check: the caller
  // compares fingerprint() with what it trusts). Throws Exception "TLS
  // handshake with %s failed: %s" with the library's reason.
  void startTls(int millis);
  bool tls() const { return ssl_ != nullptr; }
  // The SHA-256 fingerprint of the server's certificate ("AB:12:...").
  std::string fingerprint() const;

  // Up to `size` bytes: their count, 0 at the end of the connection, -1
  // when none came within `millis` (or `wake` became readable first).
  long read(char* buffer, size_t size, int millis, int wake = -1);
  // Writes everything; throws Exception "connection to %s lost" when the
  // peer is gone.
  void write(std::string_view bytes);
  // Bytes already decrypted and waiting in the TLS layer.
  bool pending() const;

  const Endpoint& endpoint() const { return endpoint_; }
  int fd() const { return fd_; }

 private:
  bool waitFor(short events, int millis, int wake = -1) const;

  Endpoint endpoint_;
  int fd_ = -1;
  std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> context_;
  std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl_;
};

}  // namespace tav::client
