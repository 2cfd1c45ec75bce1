// The command protocol over TLS as clients see it: the announcement names
// the certificate presented (the installation's own pair, or ssl.pem while
// it exists), every command works through TLS as in clear, and handshakes
// that fail or never come leave the daemon and the connection count as
// they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ssl_certificate.h"
#include "tests/e2e/store_test_util.h"
#include "tests/e2e/tls_client.h"

namespace tav::e2e {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

class Tls : public SessionTest {
 protected:
  void SetUp() override { addAccount(root_, "alice"); }

  std::string ownPair() const { return root_.configDir() + "/ssl-internal.pem"; }
  std::string sslPem() const { return root_.configDir() + "/ssl.pem"; }

  // A client through the announcement, the handshake and the greeting.
  std::unique_ptr<TlsClient> tlsClient(const std::string& announcement) {
    auto client = std::make_unique<TlsClient>(daemon().port());
    EXPECT_EQ(client->request(), announcement);
    client->handshake();
    client->awaitGreeting(5000);
    return client;
  }

  // ssl.pem as an administrator makes it with the openssl tool: key, then
  // certificate. Gives the certificate's fingerprint.
  std::string writeSslPem(const std::string& name) {
    std::string key = root_.path() + "/" + name + ".key", certificate = root_.path() + "/" + name + ".crt";
    ProgramResult made = runProgram(kOpenssl,
                                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                     certificate, "-subj", "/CN=" + name, "-days", "2"},
                                    root_);
    EXPECT_EQ(made.status, 0) << made.output;
    writeFile(sslPem(), readFile(key) + readFile(certificate), 0600);
    return certificateFingerprint(readFile(certificate));
  }
};

TEST_F(Tls, WithoutSslPemTheOwnPairIsAnnouncedPresentedAndCarriesUploadsAndListings) {
  startDaemon();
  std::unique_ptr<TlsClient> client = tlsClient("SSL: internal\n");
  std::string fingerprint = certificateFingerprint(readFile(ownPair()));
  EXPECT_EQ(client->peerFingerprint(), fingerprint);
  EXPECT_EQ(client->protocolVersion(), "TLSv1.3");
  ASSERT_FALSE(client->greeting().empty());
  EXPECT_EQ(client->greeting().front().rfind("INFO TAVserver Pro ", 0), 0u);
  EXPECT_EQ(client->greeting().back(), "OK connected");
  EXPECT_TRUE(daemon().waitForOutput("SSL: generated the certificate " + ownPair() + ", SHA-256 fingerprint " +
                                     fingerprint));
  EXPECT_TRUE(daemon().waitForOutput("Switching to SSL..."));
  EXPECT_TRUE(daemon().waitForOutput("SSL_accept OK"));

  EXPECT_EQ(client->reply("setProtocol 4"), "OK ");
  EXPECT_EQ(client->reply("login alice " + std::string(kTestPassword)), "OK LOGIN completed");
  EXPECT_EQ(client->reply("newSession s1"), "OK ");
  // Larger than one TLS record, so the upload spans many.
  std::string big(300000, 'z');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  EXPECT_EQ(uploadReply(*client, "putFile docs/big 300000 644 0", big), "OK file stored");
  EXPECT_EQ(uploadReply(*client, "putFile small 5 600 0", "hello"), "OK file stored");
  EXPECT_TRUE(readFile(sessionDir("alice-s1") + "/track001/docs/big") == big) << "the upload arrived whole";
  EXPECT_EQ(client->reply("closeSession"), "OK ");
  EXPECT_EQ(client->command("listSessions"), (std::vector<std::string>{"HINT s1", "OK "}));
  EXPECT_EQ(client->command("getSessionInfo s1"), (std::vector<std::string>{"HINT files 2", "HINT tracks 1", "OK "}));
}

TEST_F(Tls, TheOwnPairIsStoredWithMode0600AndReusedByTheNextStart) {
  startDaemon();
  std::string first = tlsClient("SSL: internal\n")->peerFingerprint();
  struct stat st = {};
  ASSERT_EQ(::stat(ownPair().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::string pem = readFile(ownPair());
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << "the key comes first";

  daemon().stop();
  startDaemon();
  EXPECT_EQ(tlsClient("SSL: internal\n")->peerFingerprint(), first);
  EXPECT_EQ(readFile(ownPair()), pem);
  EXPECT_TRUE(daemon().waitForOutput("SHA-256 fingerprint " + first));
  EXPECT_EQ(daemon().output().find("SSL: generated"), std::string::npos) << daemon().output();
}

TEST_F(Tls, CancelDuringTheSessionLineWaitIsRecognised) {
  root_.addConfig("maxOpenSessions 1");
  startDaemon();
  CommandClient holder = loggedIn("alice");
  EXPECT_EQ(holder.reply("newSession s1"), "OK ");

  std::unique_ptr<TlsClient> client = tlsClient("SSL: internal\n");
  EXPECT_EQ(client->reply("login alice " + std::string(kTestPassword)), "OK LOGIN completed");
  client->send("newSession s2");
  EXPECT_EQ(client->readLine(), "HINT rank 1");
  client->send("cancel");
  EXPECT_EQ(client->readLine(), "ERR Waiting for session cancelled.");
  EXPECT_EQ(client->reply("noop"), "OK ");
  // The command and the cancel in one TLS record: the cancel is decrypted
  // with the command, before the wait starts.
  client->sendRaw("newSession s3\ncancel\n");
  EXPECT_EQ(client->readLine(), "HINT rank 1");
  EXPECT_EQ(client->readLine(), "ERR Waiting for session cancelled.");
  EXPECT_EQ(client->reply("noop"), "OK ");
  EXPECT_FALSE(fileExists(sessionDir("alice-s3")));
}

TEST_F(Tls, TheAnnouncementAndTheCertificateFollowSslPem) {
  std::string administrators = writeSslPem("admin.example");
  startDaemon();
  std::unique_ptr<TlsClient> client = tlsClient("SSL: JRE\n");
  EXPECT_EQ(client->peerFingerprint(), administrators);
  EXPECT_EQ(client->greeting().back(), "OK connected");
  EXPECT_TRUE(daemon().waitForOutput("JRE SSL_accept OK"));

  // openssl s_client as the peer, the relay making the request for it.
  {
    TavpsRelay relay(daemon().port());
    ProgramResult seen = runProgram(kOpenssl, {"s_client", "-connect", "127.0.0.1:" + std::to_string(relay.port()), "-ign_eof"},
                                    root_, "noop\nquit\n");
    EXPECT_EQ(relay.announcement(), "SSL: JRE\n");
    ASSERT_NE(seen.output.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << seen.output;
    EXPECT_EQ(certificateFingerprint(seen.output), administrators) << seen.output;
    EXPECT_NE(seen.output.find("\nOK connected\nOK \nOK \n"), std::string::npos) << seen.output;
  }

  // The administrator takes ssl.pem away, then puts another one there.
  ::unlink(sslPem().c_str());
  std::string presented = tlsClient("SSL: internal\n")->peerFingerprint();
  EXPECT_EQ(presented, certificateFingerprint(readFile(ownPair())));
  std::string replaced = writeSslPem("other.example");
  EXPECT_EQ(tlsClient("SSL: JRE\n")->peerFingerprint(), replaced);
}

TEST_F(Tls, TlsBelowVersion1_2IsRefused) {
  startDaemon();
  for (const char* version : {"-tls1_1", "-tls1"}) {
    TavpsRelay relay(daemon().port());
    ProgramResult seen = runProgram(kOpenssl,
                                    {"s_client", "-connect", "127.0.0.1:" + std::to_string(relay.port()), version,
                                     "-cipher", "DEFAULT@SECLEVEL=0"},
                                    root_);
    EXPECT_NE(seen.status, 0) << seen.output;
    // The refusal names its reason: protocol_version, not internal_error.
    EXPECT_NE(seen.output.find("alert number 70"), std::string::npos) << version << "\n" << seen.output;
    EXPECT_EQ(relay.announcement(), "SSL: internal\n");
  }
  EXPECT_TRUE(daemon().waitForOutput("Exception: SSL_accept failed ("));
}

TEST_F(Tls, WithSslOffTheRequestIsAnsweredNotAvailableAndTheProtocolRunsInClear) {
  root_.addConfig("SSL off");
  startDaemon();
  CommandClient client(daemon().port());
  client.sendRaw("tavps\n");
  EXPECT_EQ(client.readBytes(19), "SSL: not available\n");
  client.awaitGreeting(5000);
  EXPECT_EQ(client.greeting().back(), "OK connected");
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_FALSE(fileExists(ownPair()));
}

TEST_F(Tls, GarbageInsteadOfAHandshakeEndsThatConnectionOnly) {
  startDaemon();
  CommandClient plain(daemon().port());
  plain.send("TAVPS");
  EXPECT_EQ(plain.readLine(20000), "SSL: internal");
  plain.send("login alice " + std::string(kTestPassword));
  EXPECT_TRUE(plain.closedByServer());
  plain.close();
  EXPECT_TRUE(daemon().waitForOutput("Exception: SSL_accept failed ("));
  EXPECT_TRUE(daemon().running());
  EXPECT_EQ(enteredClient().reply("noop"), "OK ");
  EXPECT_EQ(tlsClient("SSL: internal\n")->reply("noop"), "OK ");
}

TEST_F(Tls, ASilentClientCountsAgainstTheLimitAndIsDroppedAfterTheHandshakeTime) {
  root_.addConfig("maxOpenConnections 1");
  DaemonSettings settings;
  settings.env.push_back("TAVserverHandshakeMillis=3000");
  startDaemon(settings);
  CommandClient silent(daemon().port());
  silent.send("TAVPS");
  EXPECT_EQ(silent.readLine(20000), "SSL: internal");
  {
    CommandClient other(daemon().port());
    other.enter();
    EXPECT_EQ(other.greeting().back(), "ERR 1 users (the maximum) are already connected");
  }
  EXPECT_TRUE(silent.closedByServer(10000));
  silent.close();
  EXPECT_TRUE(daemon().waitForOutput("Exception: SSL_accept failed (-1, 2)"));
  EXPECT_EQ(enteredClient().greeting().back(), "OK connected");
}

size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Tls, ACleanTlsCloseEndsTheCommandLoopWithoutAnErrorReply) {
  root_.addConfig("maxOpenConnections 1");
  startDaemon();
  std::unique_ptr<TlsClient> client = tlsClient("SSL: internal\n");
  EXPECT_EQ(client->reply("noop"), "OK ");
  EXPECT_EQ(client->closeTls(), "") << "nothing follows the close";
  EXPECT_TRUE(daemon().waitForOutput("Server::~Server terminated"));
  EXPECT_TRUE(daemon().waitForOutput("fgets(..., inStream) == NULL"));
  EXPECT_EQ(enteredClient().greeting().back(), "OK connected") << "the connection is no longer counted";

  // A client that drops the TCP connection without the TLS close ends the
  // same way.
  std::unique_ptr<TlsClient> dropping = tlsClient("SSL: internal\n");
  EXPECT_EQ(dropping->reply("noop"), "OK ");
  dropping->close();
  for (int i = 0; i < 250 && occurrences(daemon().output(), "Server::~Server terminated") < 3; ++i) ::usleep(20000);
  EXPECT_EQ(occurrences(daemon().output(), "fgets(..., inStream) == NULL"), 3u) << "every connection so far read the end";
  EXPECT_EQ(daemon().output().find("SSL_read error"), std::string::npos);
  EXPECT_EQ(daemon().output().find("exception:"), std::string::npos);
  EXPECT_EQ(enteredClient().greeting().back(), "OK connected");
}

}  // namespace
}  // namespace tav::e2e
