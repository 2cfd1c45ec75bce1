#include "foundation/ssl_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <tuple>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/ssl_certificate.h"

namespace tav {

namespace {

constexpr int kLevelError = 1;

// What tells one version of a file from the next; a missing file is a
// state of its own.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  time_t seconds = 0;
  long nanoseconds = 0;

  bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

void generatePair(const std::string& path) {
  std::string pem = generateCertificatePair(hostName());
  atomicWriteFile(path, pem, 0600);
  diagnosticLog(kLevelError, "SSL: generated the certificate " + path + ", SHA-256 fingerprint " +
                                 certificateFingerprint(pem));
}

// Loads key and certificate; false (after logging why) when either fails.
bool loadPair(SSL_CTX* context, const std::string& path) {
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context, path.c_str()) != 1) {
    diagnosticLog(kLevelError, "SSL: cannot load the certificate of " + path + ": " + sslErrorReason());
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    diagnosticLog(kLevelError, "SSL: cannot load the private key of " + path + ": " + sslErrorReason());
    return false;
  }
  return true;
}

std::shared_ptr<const SSLContext> makeContext(const std::string& path) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) throw Exception("SSL_CTX_new failed");
  auto context = std::make_shared<SSLContext>(raw);
  SSL_CTX_set_mode(raw, SSL_MODE_AUTO_RETRY);
  // A client that drops the TCP connection without a TLS close ends the
  // command loop like one that closes a plain connection.
  SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The library's security level already keeps TLS 1.0 and 1.1 from
  // working (they need signatures it forbids), but only after choosing
  // them: the client then hears "internal error". Refused by version, it
  // hears "protocol version", which says what to change.
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (loadPair(raw, path)) {
    std::string fingerprint = certificateFingerprint(readWholeFile(path));
    diagnosticLog(kLevelError, "SSL: certificate " + path + ", SHA-256 fingerprint " + fingerprint);
    context->setFingerprint(fingerprint);
  }
  return context;
}

struct Entry {
  FileState state;
  std::shared_ptr<const SSLContext> context;
};

std::mutex gContextsMutex;
// State below is guarded by gContextsMutex.
std::map<std::string, Entry> gContexts;

}  // namespace

SSLContext::~SSLContext() { SSL_CTX_free(context_); }

std::shared_ptr<const SSLContext> serverContext(const std::string& pemFile, bool generateWhenMissing) {
  std::lock_guard<std::mutex> lock(gContextsMutex);
  FileState state = stateOf(pemFile);
  auto known = gContexts.find(pemFile);
  if (known != gContexts.end() && known->second.state == state) return known->second.context;
  if (generateWhenMissing && !state.exists) {
    try {
      generatePair(pemFile);
    } catch (const Exception& e) {
      diagnosticLog(kLevelError, "SSL: " + e.message());
    }
    state = stateOf(pemFile);
  }
  std::shared_ptr<const SSLContext> context = makeContext(pemFile);
  gContexts[pemFile] = {state, context};
  return context;
}

}  // namespace tav
