// The process-wide TLS server contexts, one per certificate source: a PEM
// file holding a private key and its certificate (the administrator's
// ssl.pem, or the installation's own generated pair). A context is made by
// the first connection that needs it and remade when its file changes, so
// the certificate a handshake presents is always the one the file holds now.
// Thread-safe: one process-wide mutex guards the table; a context handed out
// stays valid for as long as its holder keeps it.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace tav {

class SSLContext {
 public:
  explicit SSLContext(ssl_ctx_st* context) : context_(context) {}
  ~SSLContext();
  SSLContext(const SSLContext&) = delete;
  SSLContext& operator=(const SSLContext&) = delete;

  ssl_ctx_st* get() const { return context_; }
  // The SHA-256 fingerprint of the certificate presented; empty when none
  // could be loaded (every handshake then fails).
  const std::string& fingerprint() const { return fingerprint_; }
  void setFingerprint(std::string text) { fingerprint_ = std::move(text); }

 private:
  ssl_ctx_st* context_;
  std::string fingerprint_;
};

// The server context presenting the key and certificate of `pemFile`. The
// library's defaults choose the protocol versions (TLS 1.2 and later here).
// Errors while loading the file are logged once per state of the file, at
// level 1 with the file name and the library's reason; the context then
// holds no certificate. With `generateWhenMissing`, a missing file is made
// first: a fresh pair for this host (generateCertificatePair) written
// atomically with mode 0600, its fingerprint logged at level 1; a failure
// to make it is logged once likewise. Throws "SSL_CTX_new failed".
std::shared_ptr<const SSLContext> serverContext(const std::string& pemFile, bool generateWhenMissing);

}  // namespace tav
