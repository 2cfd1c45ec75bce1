#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/socket.h"
#include "foundation/ssl_certificate.h"
#include "foundation/ssl_context.h"
#include "foundation/ssl_socket.h"

namespace tav {
namespace {

// RSA keys take a while to make: the tests share two.
const std::string& pairA() {
  static const std::string pem = generateCertificatePair("a.example");
  return pem;
}
const std::string& pairB() {
  static const std::string pem = generateCertificatePair("b.example", 30);
  return pem;
}

class Lines : public DiagnosticSink {
 public:
  Lines() { registerDiagnosticSink(this); }
  ~Lines() override { registerDiagnosticSink(nullptr); }
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + text);
  }
  void debug(const char*, const std::string&) override {}
  std::vector<std::string> containing(std::string_view part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Dir {
 public:
  Dir() {
    char pattern[] = "/tmp/tav-ssl-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Dir() { std::filesystem::remove_all(path_); }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate certificateOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return Certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
}

TEST(GeneratedPairTest, KeyFirstThenASelfSignedCertificateNamingTheHostForYears) {
  const std::string& pem = pairA();
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem.substr(0, 40);
  size_t keyEnd = pem.find("-----END RSA PRIVATE KEY-----\n");
  ASSERT_NE(keyEnd, std::string::npos);
  EXPECT_EQ(pem.find("-----BEGIN CERTIFICATE-----"), keyEnd + 30) << "the certificate follows the key";

  Certificate certificate = certificateOf(pem);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(X509_check_host(certificate.get(), "a.example", 0, 0, nullptr), 1);
  char commonName[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, commonName, sizeof commonName);
  EXPECT_STREQ(commonName, "a.example");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())), 1);
  EXPECT_EQ(days, kGeneratedValidityDays);

  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);
  EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1) << "signed by its own key";
  EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  EXPECT_NE(pairA(), pairB()) << "every pair is fresh";
}

TEST(GeneratedPairTest, FingerprintIsTheSha256OfTheCertificate) {
  Certificate certificate = certificateOf(pairA());
  unsigned char digest[32];
  unsigned int length = 0;
  X509_digest(certificate.get(), EVP_sha256(), digest, &length);
  std::string fingerprint = certificateFingerprint(pairA());
  ASSERT_EQ(fingerprint.size(), 32u * 3 - 1);
  EXPECT_EQ(std::stoul(fingerprint.substr(0, 2), nullptr, 16), digest[0]);
  EXPECT_EQ(std::stoul(fingerprint.substr(93, 2), nullptr, 16), digest[31]);
  EXPECT_NE(fingerprint, certificateFingerprint(pairB()));
  EXPECT_THROW(certificateFingerprint("no pem here"), Exception);
}

TEST(ServerContextTest, TheOwnPairIsMadeOnceWithMode0600AndItsFingerprintLogged) {
  Dir dir;
  Lines lines;
  std::string path = dir / "ssl-internal.pem";
  std::shared_ptr<const SSLContext> first = serverContext(path, true);
  struct stat st = {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::string pem = readWholeFile(path);
  EXPECT_EQ(first->fingerprint(), certificateFingerprint(pem));
  std::vector<std::string> generated = lines.containing("generated");
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0], "1 SSL: generated the certificate " + path + ", SHA-256 fingerprint " + first->fingerprint());

  EXPECT_EQ(serverContext(path, true), first) << "one context per source";
  EXPECT_EQ(readWholeFile(path), pem) << "the pair is reused";
  EXPECT_EQ(lines.containing("generated").size(), 1u);
}

TEST(ServerContextTest, AChangedFileGivesANewContextPresentingTheNewCertificate) {
  Dir dir;
  Lines lines;
  std::string path = dir / "ssl.pem";
  atomicWriteFile(path, pairA(), 0600);
  std::shared_ptr<const SSLContext> a = serverContext(path, false);
  EXPECT_EQ(a->fingerprint(), certificateFingerprint(pairA()));
  ::unlink(path.c_str());
  atomicWriteFile(path, pairB(), 0600);
  std::shared_ptr<const SSLContext> b = serverContext(path, false);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->fingerprint(), certificateFingerprint(pairB()));
  EXPECT_EQ(a->fingerprint(), certificateFingerprint(pairA())) << "a connection that holds the old one keeps it";
}

TEST(ServerContextTest, ALoadErrorIsLoggedOnceWithTheFileAndTheReason) {
  Dir dir;
  Lines lines;
  struct Case {
    const char* name;
    std::string contents;
    const char* what;
  };
  std::string certificateOnly = pairA().substr(pairA().find("-----BEGIN CERTIFICATE-----"));
  for (const Case& c : {Case{"garbage.pem", "not a pem file\n", "cannot load the certificate of "},
                        Case{"nokey.pem", certificateOnly, "cannot load the private key of "}}) {
    std::string path = dir / c.name;
    atomicWriteFile(path, c.contents, 0600);
    EXPECT_EQ(serverContext(path, false)->fingerprint(), "") << c.name;
    serverContext(path, false);
    std::vector<std::string> errors = lines.containing(path);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    std::string prefix = std::string("1 SSL: ") + c.what + path + ": ";
    EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), prefix.size() + 8) << "the library's reason follows";
  }
}

// ---- SSLSocket on loopback ----

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct ClientTls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{SSL_CTX_new(TLS_client_method()), &SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, &SSL_free};
  int fd = -1;

  bool connect(int port) {
    fd = connectLoopback(port);
    if (fd < 0) return false;
    ssl.reset(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    return SSL_connect(ssl.get()) == 1;
  }
  ~ClientTls() {
    ssl.reset();
    if (fd >= 0) ::close(fd);
  }
};

class SSLSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    atomicWriteFile(dir_ / "ssl.pem", pairA(), 0600);
    context_ = serverContext(dir_ / "ssl.pem", false);
  }
  std::unique_ptr<Socket> acceptOne() { return listener_.accept(); }

  Dir dir_;
  std::shared_ptr<const SSLContext> context_;
  ServerSocket listener_{0, nullptr, "127.0.0.1"};
};

bool descriptorReadable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

TEST_F(SSLSocketTest, LinesBothWaysDecryptedBytesPendingAndACleanCloseIsTheEnd) {
  std::string reply;
  std::thread client([&] {
    ClientTls tls;
    ASSERT_TRUE(tls.connect(listener_.port()));
    SSL_write(tls.ssl.get(), "one\ncancel\n", 11);
    char buffer[64] = {};
    int n = SSL_read(tls.ssl.get(), buffer, sizeof buffer - 1);
    if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
    SSL_shutdown(tls.ssl.get());
  });
  std::unique_ptr<Socket> plain = acceptOne();
  SSLSocket tls(*plain, context_, {}, 5000);
  tls.setDrainSeconds(1);
  EXPECT_EQ(plain->fd(), -1) << "the descriptor was taken over";
  InputStream& in = tls.inputStream();
  std::string line;
  ASSERT_TRUE(in.readLine(line, 100));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(in.pending(), 7u) << "\"cancel\\n\" is decrypted and waits in the stream";
  EXPECT_FALSE(descriptorReadable(tls.fd())) << "which the descriptor does not tell";
  ASSERT_TRUE(in.readLine(line, 100));
  EXPECT_EQ(line, "cancel");
  EXPECT_EQ(tls.write("back\n", 5), 5);
  EXPECT_FALSE(in.readLine(line, 100)) << "the client's TLS close is the end of input";
  client.join();
  EXPECT_EQ(reply, "back\n");
}

TEST_F(SSLSocketTest, BytesReadAheadStartTheHandshake) {
  std::thread client([&] {
    // The request line and the client's first TLS bytes in one piece: the
    // protocol selection has read them all before the TLS layer exists.
    ClientTls tls;
    ASSERT_TRUE(tls.connect(listener_.port()));
    SSL_write(tls.ssl.get(), "x\n", 2);
    SSL_shutdown(tls.ssl.get());
  });
  std::unique_ptr<Socket> plain = acceptOne();
  // Take the first five bytes (a TLS record header) out of the kernel.
  char head[5];
  ASSERT_EQ(::recv(plain->fd(), head, sizeof head, MSG_WAITALL), 5);
  SSLSocket tls(*plain, context_, std::string_view(head, sizeof head), 5000);
  tls.setDrainSeconds(1);
  std::string line;
  ASSERT_TRUE(tls.inputStream().readLine(line, 100));
  EXPECT_EQ(line, "x");
  client.join();
}

TEST_F(SSLSocketTest, HandshakeFailuresAndTheTimeOut) {
  struct Case {
    const char* sent;  // nullptr: the client stays silent
    const char* message;
  };
  for (const Case& c : {Case{"GET / HTTP/1.0\r\n\r\n", "SSL_accept failed ("}, Case{nullptr, "SSL_accept failed (-1, 2)"}}) {
    int fd = connectLoopback(listener_.port());
    ASSERT_GE(fd, 0);
    if (c.sent) {
      ASSERT_GT(::send(fd, c.sent, std::strlen(c.sent), 0), 0);
    }
    std::unique_ptr<Socket> plain = acceptOne();
    std::thread closer([fd] {
      // The server's close drains until the peer closes too.
      char buffer[256];
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    });
    try {
      SSLSocket tls(*plain, context_, {}, 200);
      ADD_FAILURE() << "handshake succeeded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
    }
    EXPECT_GE(plain->fd(), 0) << "the plain socket owns the descriptor again, and closes it";
    plain->setDrainSeconds(1);
    plain.reset();
    closer.join();
  }
}

// A client that stops reading: the write gives up once the peer has taken
// nothing for the write time-out, which the TLS socket takes over from the
// plain one; the connection is then over for the reader too.
TEST_F(SSLSocketTest, AWriteThatMakesNoProgressGivesTheConnectionUp) {
  std::atomic<bool> done{false};
  std::thread client([&] {
    ClientTls tls;
    ASSERT_TRUE(tls.connect(listener_.port()));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  std::unique_ptr<Socket> plain = acceptOne();
  plain->setWriteTimeout(200);
  SSLSocket tls(*plain, context_, {}, 5000);
  tls.setDrainSeconds(1);
  EXPECT_EQ(tls.writeTimeout(), 200);
  std::string big(32 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  long written = tls.write(big.data(), big.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LT(written, static_cast<long>(big.size()));
  EXPECT_TRUE(tls.stalled());
  EXPECT_EQ(tls.inputStream().read(), -1) << "the reader meets the end of its input";
  EXPECT_EQ(tls.write("x", 1), 0) << "later writes fail at once";
  done = true;
  client.join();
}

}  // namespace
}  // namespace tav
