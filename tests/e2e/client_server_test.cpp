// tav and its servers: TLS with trust on first use and a changed
// certificate, the idle one of two servers, Ctrl-C while a job waits for a
// medium, and the input tav refuses (wrong password, unreadable paths,
// unreachable servers, a wrong command line), each with its exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "protocol/accounts.h"
#include "tests/e2e/client_fixture.h"
#include "tests/support/terminal.h"

namespace tav::e2e {
namespace {

class ClientServer : public ClientTest {};

// A server that greets like the daemon, answers every command and hangs
// up as soon as the first file is announced. One client; its own thread.
class HangingUpServer {
 public:
  HangingUpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HangingUpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string line;
    for (char c; ::recv(client, &c, 1, 0) == 1;) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      std::string answer = line == "TAVPS" ? "SSL: not available\nINFO TAVserver Pro 1.0.0\nHINT anonymousUse\nOK connected\n"
                                           : "OK \n";
      if (line.rfind("putFile ", 0) == 0) break;
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      line.clear();
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The first contact writes the server's fingerprint (the one the daemon
// logged) into the trust file; a new certificate afterwards is refused
// with both fingerprints and status 3, and nothing is sent.
TEST_F(ClientServer, TrustsTheFirstCertificateAndRefusesAChangedOne) {
  makeMachine();
  startDaemon();
  std::string tree = makeTree("tree");
  std::string image = root_.path() + "/disc.iso";
  TavRun first = tav({"image", tree, "-o", image}, true);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::smatch logged;
  std::string output = daemon().output();
  ASSERT_TRUE(std::regex_search(output, logged, std::regex("SHA-256 fingerprint ([0-9A-F:]{95})"))) << output;
  EXPECT_EQ(readFile(knownServers()), server() + " " + logged[1].str() + "\n");
  EXPECT_TRUE(inOrder(first.lines(), {"trusting the certificate of " + server() + " on first contact: SHA256 " +
                                          logged[1].str(),
                                      "connected to " + server() + " over TLS"}))
      << first.out;
  EXPECT_EQ(listing(image), treeListing());

  TavRun known = tav({"image", tree, "-o", image}, true);
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.out.find("trusting"), std::string::npos) << known.out;

  // The administrator deletes the pair; the next TLS client makes a new one.
  ASSERT_EQ(::unlink((root_.configDir() + "/ssl-internal.pem").c_str()), 0);
  TavRun changed = tav({"burn", tree}, true);
  EXPECT_EQ(changed.status, 3);
  EXPECT_NE(changed.err.find("the certificate of " + server() + " has changed"), std::string::npos) << changed.err;
  EXPECT_NE(changed.err.find("trusted:   SHA256 " + logged[1].str()), std::string::npos) << changed.err;
  EXPECT_TRUE(std::regex_search(changed.err, std::regex("presented: SHA256 [0-9A-F:]{95}\n"))) << changed.err;
  EXPECT_NE(changed.err.find(knownServers()), std::string::npos) << changed.err;
  EXPECT_EQ(readFile(knownServers()), server() + " " + logged[1].str() + "\n");
  EXPECT_TRUE(sessionsLines().empty());
}

// Of two servers the job goes to the one whose writer is idle.
TEST_F(ClientServer, TwoServersTheIdleOneWrites) {
  makeMachine();
  tavsim({"remove", "0"});
  startDaemon();
  // The first server's only writer is held by a job waiting for a medium.
  CommandClient busy = enteredClient();
  ASSERT_EQ(busy.reply("newSession"), "OK ");
  ASSERT_EQ(uploadReply(busy, "putFile a.txt 2 644 0", "a\n"), "OK file stored");
  busy.send("burnSession");
  ASSERT_TRUE(daemon().waitForOutput("writer reserved - waiting for"));

  TestRoot otherRoot;
  for (const char* line : {"ejectOnReservation off", "gracetime 0"}) otherRoot.addConfig(line);
  ProgramResult inserted = runProgram(buildProgram("tavsim"), {"--dir=" + otherRoot.simDir(), "insert", "0", "CD-R"},
                                      otherRoot);
  ASSERT_EQ(inserted.status, 0) << inserted.output;
  ASSERT_EQ(runProgram(buildProgram("tavsim"), {"--dir=" + otherRoot.simDir(), "speedup", "1000"}, otherRoot).status,
            0);
  Daemon other(otherRoot);
  std::string otherServer = "127.0.0.1:" + std::to_string(other.port());
  TavRun run = runTav({buildProgram("tav"), "--plain", "--server", server() + "," + otherServer, "burn",
                       makeTree("tree")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(inOrder(run.lines(), {"chose " + otherServer + ": 0 jobs ahead", "connected to " + otherServer}))
      << run.out;
  EXPECT_EQ(test::readLines(otherRoot.logDir() + "/sessions").size(), 1u);
  EXPECT_TRUE(sessionsLines().empty());
  busy.send("cancel");
}

// Ctrl-C while a job waits, for a medium or in the queue behind another
// job, cancels it on the server: tav waits for the answer, and the writer
// is free again.
TEST_F(ClientServer, InterruptWhileWaitingCancelsTheJob) {
  makeMachine();
  tavsim({"remove", "0"});
  startDaemon();
  std::string tree = makeTree("tree");
  Background first = startBurn("first", tree, "insert a blank CD-R");
  Background second = startBurn("second", tree, "waiting: 1 job ahead");
  for (const auto& [job, answer] : {std::pair{second, "tav: waiting for writer cancelled"},
                                    std::pair{first, "tav: reservation cancelled"}}) {
    EXPECT_EQ(interrupt(job), 1) << readFile(job.out);
    EXPECT_TRUE(inOrder(test::readLines(job.out), {"cancelling the job; waiting for the server's answer", answer}))
        << readFile(job.out);
  }
  expectIdleWriter();
  EXPECT_TRUE(spoolEmptied());
}

// Ctrl-C while the disc is being written: tav says it cannot be stopped
// and follows the job to its good end.
TEST_F(ClientServer, InterruptWhileWritingGoesOn) {
  makeMachine();
  tavsim({"speedup", "10"});  // a few seconds of writing
  startDaemon();
  Background job = startBurn("writing", makeTree("tree"), "writer 1: writing");
  EXPECT_EQ(interrupt(job), 0) << readFile(job.out);
  EXPECT_TRUE(inOrder(test::readLines(job.out), {"writer 1: writing",
                                                 "a disc being written cannot be stopped; following the job to its end",
                                                 "done: cdrecord success"}))
      << readFile(job.out);
  EXPECT_EQ(listing(extract()), treeListing());
}

// Wrong input ends with one message and its status, and leaves nothing on
// the server.
TEST_F(ClientServer, BadInputEndsWithOneMessageAndItsStatus) {
  makeMachine();
  root_.addConfig("anonymousUse off");
  root_.addConfig("maxMBytesPerSession 5");
  startDaemon();
  Accounts accounts(root_.accountsFile());
  accounts.add("alice", encryptPassword("secret"), "");
  std::string tree = makeTree("tree");
  writeFile(root_.path() + "/password", "secret\n");

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string error;  // the whole of standard error
  };
  const std::string missing = root_.path() + "/missing";
  const std::vector<Case> cases = {
      {{"--user", "alice", "burn", tree}, {"TAV_PASSWORD=wrong"}, 3,
       "tav: login refused by " + server() + ": Invalid password.\n"},
      {{"--user", "bob", "writers"}, {}, 0, ""},
      {{"burn", tree}, {}, 3, "tav: " + server() + " allows no anonymous use: give --user NAME\n"},
      {{"--user", "alice", "burn", missing}, {}, 1, "tav: cannot read " + missing + ": No such file or directory\n"},
      {{"--user", "alice", "--password-file", missing, "burn", tree}, {}, 1,
       "tav: cannot read " + missing + ": No such file or directory\n"},
      {{"--user", "alice", "burn", "--audio", tree + "/my notes.txt"}, {}, 1,
       "tav: " + tree + "/my notes.txt is not a WAV, MP3 or Ogg Vorbis file\n"},
      {{"--user", "alice", "burn", "--copies", "0", tree}, {}, 2, ""},
      {{"--user", "alice", "burn", "--medium", "LP", tree}, {}, 2, ""},
      {{"frobnicate"}, {}, 2, ""},
      {{"--server", "host:99999", "writers"}, {}, 2, "tav: invalid server address <host:99999>\n"},
      {{"burn", "--session", "kept"}, {}, 2, "tav: a kept session belongs to an account: give --user NAME\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = {"TAV_PASSWORD=secret"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    TavRun run = tav(c.args, false, env);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << shown << run.out << run.err;
    if (c.status == 2 && c.error.empty())
      EXPECT_NE(run.err, "") << shown;
    else
      EXPECT_EQ(run.err, c.error) << shown;
  }
  // With the password from a file the login passes.
  TavRun withFile = tav({"--user", "alice", "--password-file", root_.path() + "/password", "image", tree, "-o",
                         root_.path() + "/a.iso"}, false, {"TAV_PASSWORD=wrong"});
  EXPECT_EQ(withFile.status, 0) << withFile.err;
  TavRun unreachable = runTav({buildProgram("tav"), "--server", "127.0.0.1:1", "--user", "alice", "burn", tree},
                              {"TAV_PASSWORD=secret"});
  EXPECT_EQ(unreachable.status, 3);
  EXPECT_EQ(unreachable.err, "tav: cannot reach 127.0.0.1:1: Connection refused\n");
  EXPECT_TRUE(spoolEmptied());
  EXPECT_TRUE(sessionsLines().empty());

  // More than the server takes for one disc is refused before the upload.
  writeFile(root_.path() + "/huge/big.bin", "");
  std::filesystem::resize_file(root_.path() + "/huge/big.bin", 6 << 20);
  TavRun huge = tav({"--user", "alice", "burn", root_.path() + "/huge"}, false, {"TAV_PASSWORD=secret"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, "tav: the files are 6.0 MB, the server takes at most 5 MB per disc (maxMBytesPerSession)\n");
}

// An account asked for with tav, its password from the mail changed with
// tav passwd, and typed at the prompt on a terminal without being echoed.
TEST_F(ClientServer, AccountsAndPasswords) {
  makeMachine();
  std::string mails = root_.path() + "/mail.stdin";
  root_.writeStandIn("mail", "#!/bin/sh\ncat > " + mails + "\n");
  startDaemon();
  TavRun made = tav({"account", "new", "bob", "bob@example.org"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_TRUE(inOrder(made.lines(), {"done: account bob made; its password was mailed to bob@example.org"})) << made.out;
  std::smatch mailed;
  std::string mail = readFile(mails);
  ASSERT_TRUE(std::regex_search(mail, mailed, std::regex("User: bob, Password: ([A-Z]{8})"))) << mail;
  TavRun taken = tav({"account", "new", "bob", "bob@example.org"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "tav: the server refused the account: ID already in use.\n");

  TavRun changed = tav({"--user", "bob", "passwd"}, false,
                       {"TAV_PASSWORD=" + mailed[1].str(), "TAV_NEW_PASSWORD=my new one"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.lines().back(), "done: password of bob changed");
  std::string tree = makeTree("tree");
  std::string image = root_.path() + "/disc.iso";
  EXPECT_EQ(tav({"--user", "bob", "image", tree, "-o", image}, false, {"TAV_PASSWORD=" + mailed[1].str()}).status, 3);

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_.path(), "XDG_CONFIG_HOME=" + configHome()};
  test::TerminalRun typed = test::runOnTerminal("\"$0\" --plain --server " + server() + " --user bob image " + tree +
                                                    " -o " + image + "; echo \"exit=$?\"",
                                                buildProgram("tav"), env, "Password for bob: ", {"my new one\n"});
  EXPECT_EQ(typed.typed, 1u) << typed.output;
  EXPECT_NE(typed.output.find("exit=0"), std::string::npos) << typed.output;
  EXPECT_EQ(typed.output.find("my new one"), std::string::npos) << "echoed: " << typed.output;
  EXPECT_EQ(listing(image), treeListing());
}

// A server that goes away in the middle of the upload ends tav with one
// message and status 1.
TEST_F(ClientServer, AServerThatHangsUpMidUpload) {
  HangingUpServer server;
  TavRun run = runTav({buildProgram("tav"), "--server", "127.0.0.1:" + std::to_string(server.port()), "burn",
                       makeTree("tree")});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "tav: connection to 127.0.0.1:" + std::to_string(server.port()) + " lost\n");
}

}  // namespace
}  // namespace tav::e2e
