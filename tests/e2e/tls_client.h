// Peers for the command protocol over TLS. TlsClient is a CommandClient that
// sends a "TAVPS" request, reads the announcement in clear and then speaks
// through OpenSSL; every CommandClient helper (commands, uploads) works on
// it. TavpsRelay lets a TLS client that knows nothing of the request line
// (openssl s_client) reach the daemon: it makes the request for it and then
// passes the bytes through. Both belong to the test's thread; the relay's
// own thread ends with it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/harness.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tav::e2e {

class TlsClient : public CommandClient {
 public:
  explicit TlsClient(int port);
  ~TlsClient() override;
  TlsClient(TlsClient&&) = delete;

  // Sends the request line and returns the server's answer line with its
  // line feed, exactly as received ("" when none came). The first TLS
  // request of an installation waits for its key to be made.
  std::string request(std::string_view line = "TAVPS", int millis = 20000);
  // The TLS handshake; throws std::runtime_error with the library's reason.
  void handshake(int millis = 5000);
  // The SHA-256 fingerprint of the certificate the server presented, in the
  // form of certificateFingerprint.
  std::string peerFingerprint() const;
  // The negotiated protocol version ("TLSv1.3").
  std::string protocolVersion() const;
  // Sends the TLS close and reads on until the server closes; gives what
  // the server still sent in between.
  std::string closeTls(int millis = 5000);

  void sendRaw(std::string_view bytes) override;

 protected:
  bool fill(int millis) override;

 private:
  bool waitFor(int error, int millis);

  std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> context_;
  std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl_;
};

class TavpsRelay {
 public:
  // Listens on a free loopback port for one client.
  explicit TavpsRelay(int daemonPort);
  ~TavpsRelay();
  TavpsRelay(const TavpsRelay&) = delete;
  TavpsRelay& operator=(const TavpsRelay&) = delete;

  int port() const { return port_; }
  // The daemon's announcement line; valid once the client's connection
  // has ended.
  std::string announcement();

 private:
  void run();

  int daemonPort_;
  int listener_ = -1;
  int port_ = 0;
  std::string announcement_;
  std::thread thread_;
};

}  // namespace tav::e2e
