// The command handler run in-process over a socket pair: the test thread
// writes a line, lets the handler take it, and reads what came back.
#include "protocol/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "protocol/command_stream.h"
#include "protocol/server_pro.h"
#include "protocol/services.h"
#include "protocol/version.h"
#include "engine/queues/writer_table.h"
#include "tests/support/files.h"
#include "tests/support/test_root.h"

namespace tav {
namespace {

// Fixture that runs a real ServerPro on the test's own thread, with a socket pair standing in for
// the network: fds[0] belongs to the handler, fds[1] is kept as client_. Nothing runs in the
// background, so a test must write a whole line before it lets the handler read, and once
// handleOneCommand returns the reply is already queued for received().
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Verification on, with a stand-in verifier for the reload's tool check.
    root_.addConfig("verify 2");
    root_.writeStandIn("TAVverify-dummy", "#!/bin/sh\nexit 0\n");
    // The environment has to point at the test root before Config is built, and Config before
    // Services, since each step reads what the one before it set up.
    root_.exportEnvironment();
    config_ = std::make_unique<Config>("");
    Log::instance().open(false);
    services_ = std::make_unique<Services>(*config_);
    services_->initialise();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    socket_ = std::make_unique<Socket>(fds[0]);
    socket_->setDrainSeconds(0);
    client_ = fds[1];
    server_ = std::make_unique<ServerPro>(*socket_, *services_);
  }

  void TearDown() override {
    // The handler goes first because it works on *socket_ and *services_, and its destructor still
    // logs. The log is therefore closed last.
    server_.reset();
    socket_.reset();
    ::close(client_);
    Log::instance().close();
  }

  // Sends the bytes exactly as given, so callers supply the newline that ends a command, or
  // several lines at once. A failed ASSERT returns only from this helper; the test itself goes on.
  void clientWrites(std::string_view bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Everything the server has sent so far.
  std::string received() {
    std::string text;
    char chunk[16384];
    ssize_t n;
    while ((n = ::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
  }

  // One command, one turn of the handler. The result also holds whatever was queued before and not
  // yet read, so tests use it to drain replies they don't check.
  std::string exchange(std::string_view line) {
    clientWrites(std::string(line) + "\n");
    server_->handleOneCommand();
    return received();
  }

  std::string log() { return test::readFile(root_.logDir() + "/log"); }

  // Members are destroyed in reverse order, so the services go before the configuration they refer
  // to, and the test root goes last of all.
  test::TestRoot root_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Socket> socket_;
  int client_ = -1;
  std::unique_ptr<ServerPro> server_;
};

TEST_F(ServerTest, RunGreetsThenHandlesCommandsUntilQuit) {
  // The noop after quit must stay unanswered: after "OK connected" exactly two empty OKs may
  // follow, one for the first noop and one for quit.
  clientWrites("noop\nquit\nnoop\n");
  server_->run();
  std::string text = received();
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("INFO TAVserver Pro ") + kVersion);
  EXPECT_TRUE(text.ends_with("OK connected\nOK \nOK \n")) << text;
  EXPECT_TRUE(server_->quitting());
}

TEST_F(ServerTest, BytesReadAheadComeFirst) {
  // The first handler is destroyed before its successor is built; a plain assignment would
  // construct the new one first and have two handlers on one socket for a moment.
  server_.reset();
  server_ = std::make_unique<ServerPro>(*socket_, *services_, "setProtocol 4\n");
  clientWrites("noop\n");
  // This turn takes setProtocol from the read-ahead text although noop is already waiting in the
  // socket; the second turn takes noop.
  server_->handleOneCommand();
  EXPECT_EQ(server_->options().protocol, 4);
  server_->handleOneCommand();
  EXPECT_EQ(received(), "OK \nOK \n");
}

TEST_F(ServerTest, ProtocolFiveAndResetOptions) {
  EXPECT_EQ(exchange("setProtocol 5"), "OK \n");
  // Held by reference, so the later checks see what resetOptions changed in place. The reset
  // clears the flags that were on from construction and puts copies back from 3 to 1, but keeps
  // the protocol level.
  const JobOptions& options = server_->options();
  EXPECT_TRUE(options.closeCD && options.Joliet && options.RockRidge) << "construction values stay";
  EXPECT_TRUE(server_->showCdrecord() && server_->showMkisofs());
  exchange("setCopies 3");
  EXPECT_EQ(exchange("resetOptions"), "OK \n");
  EXPECT_FALSE(options.closeCD || options.Joliet || options.RockRidge);
  EXPECT_EQ(options.copies, 1);
  EXPECT_EQ(options.protocol, 5);
}

TEST_F(ServerTest, LevelOneShowsNoToolOutput) {
  exchange("setProtocol 1");
  EXPECT_FALSE(server_->showCdrecord());
  server_->notifyText("CDRECORD", "Track 01: 1 MB");
  server_->notifyText("MKISOFS", "10% done");
  EXPECT_EQ(received(), "");
  // Switches only the CDRECORD lines back on; the MKISOFS line sent below is still held back.
  exchange("setShowCdrecord");
  server_->notifyText("CDRECORD", "Track 01: 2 MB");
  server_->notifyText("MKISOFS", "20% done");
  EXPECT_EQ(received(), "CDRECORD Track 01: 2 MB\n");
}

TEST_F(ServerTest, SpeedIsCappedAtTheFastestWriter) {
  exchange("setSpeed 99");
  EXPECT_EQ(server_->options().speed, config_->maxWriterSpeed());
  exchange("setSpeed 4");
  EXPECT_EQ(server_->options().speed, 4);
}

TEST_F(ServerTest, IdsAndKeysAreCutTo32Characters) {
  std::string forty = "0123456789012345678901234567890123456789";
  exchange("setVolumeID " + forty);
  EXPECT_EQ(server_->options().volumeID, forty.substr(0, 32));
  // An accept key is stored as the write-protection key too, each cut from 40 to 32 characters.
  // setWriteProtection afterwards replaces the key that jobLabel puts in front of the text.
  exchange("setAcceptKey " + forty);
  EXPECT_EQ(server_->options().acceptKey, forty.substr(0, 32));
  EXPECT_EQ(server_->options().writeProtection, forty.substr(0, 32));
  exchange("setWriteProtection key");
  EXPECT_EQ(server_->jobLabel("burn"), "Key: key, burn");
  // Waiting for an empty CD withdraws the accept key and turns on the rejection of media without a
  // user ID.
  exchange("setWaitForEmptyCD");
  EXPECT_EQ(server_->options().acceptKey, "");
  EXPECT_TRUE(server_->options().rejectWithoutUserID);
  exchange("resetOptions");
  EXPECT_EQ(server_->jobLabel("burn"), "burn");
}

TEST_F(ServerTest, ARefusedCopyCountIsStillStored) {
  // The ERR reply does not mean the option is unchanged: 0 is stored and stays until a later
  // setCopies or reset.
  EXPECT_EQ(exchange("setCopies 0"), "ERR missing or invalid argument\n");
  EXPECT_EQ(server_->options().copies, 0);
  EXPECT_EQ(exchange("setCopies 2"), "OK \n");
  EXPECT_EQ(server_->options().copies, 2);
}

TEST_F(ServerTest, OtherOptionCommands) {
  // Leading slashes are stripped from the path, here both of them.
  exchange("setBootImage //boot/x.img");
  EXPECT_EQ(server_->options().bootImage, "boot/x.img");
  exchange("setMedium CD-RW");
  EXPECT_EQ(server_->options().medium, "CD-RW");
  exchange("setWriter");
  EXPECT_EQ(server_->options().writer, "");
  exchange("setWriter second");
  EXPECT_EQ(server_->options().writer, "second");
  exchange("setProjectInfo me you label contents");
  EXPECT_EQ(server_->options().projectTo, "you");
  EXPECT_EQ(server_->options().projectContents, "contents");
  exchange("setOverburn");
  EXPECT_FALSE(server_->options().overburn) << "overburnSupport is off";
  exchange("setDAO");
  exchange("setVerify");
  EXPECT_TRUE(server_->options().DAO && server_->options().verify);
}

TEST_F(ServerTest, TheClientDescriptionNamesTheOwnerUntilALogin) {
  exchange("system Linux 6.1");
  // With noID as the user ID, the owner is built from the system name and the user name. The later
  // user line still updates clientUserId, but no longer the owner.
  exchange("user noID someone");
  EXPECT_EQ(server_->client().ownerId, "Linux-someone");
  exchange("user 1000 other");
  EXPECT_EQ(server_->client().ownerId, "Linux-someone") << "set once";
  EXPECT_EQ(server_->client().clientUserId, "1000");
  EXPECT_EQ(server_->client().systemVersion, "6.1");
}

TEST_F(ServerTest, AFinalReplyWithNoCommandWaitingIsNotSent) {
  // Each final reply answers one counted command. With none open it is logged as an error and not
  // sent, because a client would take it for the answer to its next command.
  server_->okText("stray");
  EXPECT_EQ(received(), "");
  EXPECT_NE(log().find("error: openCommands = 0"), std::string::npos);
}

TEST_F(ServerTest, NothingIsSentOffline) {
  server_->setOffline(true);
  EXPECT_EQ(exchange("noop"), "");
  server_->notifyText("HINT", "x");
  EXPECT_EQ(received(), "");
}

// Counts a command as received without reading one.
class CountingServer : public ServerPro {
 public:
  using ServerPro::countCommand;
  using ServerPro::ServerPro;
};

TEST_F(ServerTest, TextsAreCutToTheirLimits) {
  server_.reset();
  auto server = std::make_unique<CountingServer>(*socket_, *services_);
  // Without an open command the err below would not be sent at all, so one is counted by hand.
  server->countCommand();
  std::string longName(1000, 'M');
  server->err("%s%s%s%s%s%s%s%s%s", longName.c_str(), longName.c_str(), longName.c_str(), longName.c_str(),
               longName.c_str(), longName.c_str(), longName.c_str(), longName.c_str(), longName.c_str());
  std::string reply = received();
  // The nine names make 9000 characters, cut to 8191; "ERR " adds 4 and the newline 1. The
  // notification below cuts 5000 characters to 4095 and adds 5 for "HINT " and 1 for the newline.
  EXPECT_EQ(reply.size(), 4 + 8191 + 1u);
  server->notify("HINT", "%s%s%s%s%s", longName.c_str(), longName.c_str(), longName.c_str(), longName.c_str(),
                  longName.c_str());
  EXPECT_EQ(received().size(), 5 + 4095 + 1u);
}

TEST_F(ServerTest, NotificationsFromOtherThreadsWaitForLevelSix) {
  auto fromAnotherThread = [this](const char* text) {
    std::thread other([&] { server_->notifyText("HINT", text); });
    // Joining at once keeps the captured text pointer alive for the thread and makes sure its
    // output is queued before the test reads.
    other.join();
  };
  fromAnotherThread("dropped");
  EXPECT_EQ(received(), "");
  exchange("setProtocol 6");
  fromAnotherThread("sent");
  EXPECT_EQ(received(), "HINT sent\n");
  // With more than one writer in use at level 6, a line needs the tag of the writer its thread
  // holds. Even the connection's own thread holds none here, so it throws.
  server_->setWritersInUse(2);
  try {
    server_->notifyText("HINT", "x");
    FAIL() << "no writer is held";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Internal error: Has no writer");
  }
  EXPECT_THROW(server_->numbered(101, "job", 3), Exception);
}

TEST_F(ServerTest, CancelIsSeenOnlyOnTheOwnerThreadAndOtherLinesWait) {
  EXPECT_FALSE(server_->isCommandCancelled()) << "nothing has arrived";
  clientWrites("noop\n");
  EXPECT_FALSE(server_->isCommandCancelled());
  server_->handleOneCommand();
  EXPECT_EQ(received(), "OK \n") << "the pending line is handled by the loop";
  clientWrites("CANCEL\n");
  // Starts as true so that the false checked below can only come from the call on the other
  // thread.
  bool seen = true;
  std::thread other([&] { seen = server_->isCommandCancelled(); });
  other.join();
  EXPECT_FALSE(seen);
  EXPECT_TRUE(server_->isCommandCancelled());
  clientWrites("cancelled now\n");
  EXPECT_TRUE(server_->isCommandCancelled()) << "the first six characters count";
}

TEST_F(ServerTest, ProjectRecordingWritesTheRecordedCommands) {
  std::string path = root_.projectsDir() + "/project";
  server_->openProjectFile(path);
  EXPECT_EQ(exchange("add a%20b /x"), "OK \n");
  EXPECT_EQ(exchange("type data"), "OK \n");
  // A failed list is answered but not recorded, and recording goes on. The noop that follows ends
  // it, after which add is an unknown command again.
  EXPECT_EQ(exchange("list no-such-dir"), "ERR not a directory\n");
  EXPECT_TRUE(server_->recordingProject()) << "list keeps the recording";
  EXPECT_EQ(exchange("noop"), "OK \n");
  EXPECT_FALSE(server_->recordingProject());
  EXPECT_EQ(exchange("add c"), "ERR unknown command\n");
  EXPECT_EQ(test::readFile(path), "add a%20b /x\ntype data\n");
}

TEST_F(ServerTest, TheEndOfAConnectionIsRecorded) {
  exchange("system Linux");
  exchange("user noID someone");
  // The connects line is written when the handler is destroyed, so the file is read only after
  // this.
  server_.reset();
  std::string connects = test::readFile(root_.logDir() + "/connects");
  // The owner's 13 characters and seven blanks fill 20 columns. The duration pattern leaves its
  // last digit open, so a run of up to nine seconds still matches.
  EXPECT_TRUE(std::regex_match(connects, std::regex("\\d{8} \\d\\d:\\d\\d:\\d\\d Linux-someone {7}00:00:0\\d {10}0\n")))
      << connects;
}

TEST_F(ServerTest, AReloadWaitsForTheLastConnection) {
  root_.addConfig("maxOpenConnections 7");
  // The fixture's handler counts as an open connection, so the reload stays pending and the old
  // value 10 remains active until that handler is destroyed.
  services_->requestReload();
  EXPECT_TRUE(services_->reloadPending());
  EXPECT_EQ(config_->getActiveInt("maxOpenConnections"), 10);
  server_.reset();
  EXPECT_FALSE(services_->reloadPending());
  EXPECT_EQ(config_->getActiveInt("maxOpenConnections"), 7);
  EXPECT_EQ(services_->openConnections(), 0);
}

TEST_F(ServerTest, PasswordsAreEncryptedBeforeTheyAreLogged) {
  // The account must exist before the login. The second field of this line is what comes back as
  // the client's loginKey.
  test::writeFile(root_.accountsFile(), "alice:AOh2Stod2lo:\n", 0600);
  exchange("setProtocol 3");
  EXPECT_EQ(exchange("login alice Secret12"), "OK LOGIN completed\n");
  EXPECT_EQ(server_->client().ownerId, "alice");
  EXPECT_EQ(server_->client().loginKey, "AOh2Stod2lo");
  EXPECT_EQ(exchange("changePassword Other123"), "OK \n");
  std::string text = log();
  EXPECT_NE(text.find("login alice xxxx"), std::string::npos);
  EXPECT_EQ(text.find("Secret12"), std::string::npos);
  EXPECT_EQ(text.find("Other123"), std::string::npos);
}

// While the connection waits (in the session line here, on its own thread
// and without a writer), a client line cancels the wait unless it is one
// of the accept commands; a cancelling line stays pending for the loop.
TEST_F(ServerTest, FilterCancelReadsTheConnectionsOwnLine) {
  EXPECT_FALSE(server_->filterCancel(false));
  clientWrites("noop\n");
  EXPECT_TRUE(server_->filterCancel(true));
  server_->handleOneCommand();
  EXPECT_EQ(received(), "OK \n") << "the line waited for the loop";
  clientWrites("setAcceptKey2\nnoop\n");
  // Only the accept command is consumed, not the noop sent with it. Without an argument the key
  // becomes "default".
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_EQ(server_->options().acceptKey, "default");
  server_->handleOneCommand();
  EXPECT_EQ(received(), "OK \n") << "an accept command is used up";
  const std::string forty(40, 'k');
  clientWrites("setacceptkey " + forty + "\nsetAcceptEmptyCD\nsetAcceptWithoutUserID\n");
  server_->options().rejectEmptyCD = true;
  server_->options().rejectWithoutUserID = true;
  // Each call takes one line, so the three lines written above need three calls. The lower-case
  // spelling of the first shows that case does not matter.
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_EQ(server_->options().acceptKey, forty.substr(0, 32));
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_FALSE(server_->options().rejectEmptyCD);
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_FALSE(server_->options().rejectWithoutUserID);
  clientWrites("setBurnOffline\n");
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_TRUE(server_->offline());
  EXPECT_TRUE(server_->options().burnOffline);
}

TEST_F(ServerTest, FilterCancelHandsLinesForAWriterToItsSlot) {
  WriterTable& slots = WriterTable::instance();
  clientWrites("W3 cancel\n");
  EXPECT_FALSE(server_->filterCancel(true));
  // Below level 6 the number is the slot index itself. Taking the command also empties the slot,
  // which matters because the table is a singleton shared by all tests.
  EXPECT_EQ(slots.takeCommand(3), "W3 cancel");
  EXPECT_EQ(slots.takeCommand(3), std::nullopt);
  exchange("setProtocol 6");
  clientWrites("W3 cancel\n");
  EXPECT_FALSE(server_->filterCancel(true));
  EXPECT_EQ(slots.takeCommand(2), "W3 cancel") << "counted from 1 at level 6";
  // At level 6 this means index 24, which does not exist. The rest of the line is then handled as
  // if it had no prefix, so the accept command sets the key to "k".
  clientWrites("W25 setAcceptKey2 k\n");
  EXPECT_FALSE(server_->filterCancel(true)) << "no such writer: the word is dropped";
  EXPECT_EQ(server_->options().acceptKey, "k");
  clientWrites("Wx cancel\n");
  try {
    server_->filterCancel(true);
    FAIL() << "Wx names no writer";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "invalid integer <x>");
  }
}

TEST_F(ServerTest, OnlyAJobWorkerNeedsAWriterToFilterOrNumber) {
  server_->numbered(711, "1 KB", 10);
  EXPECT_EQ(received(), "711 1 KB\n") << "the connection's own thread sends it untagged";
  auto onAWorker = [](const std::function<void()>& action) {
    std::string error;
    std::thread worker([&] {
      // An exception leaving a thread's function would end the whole process, so its message is
      // caught here and handed back; an empty string means nothing was thrown.
      try {
        action();
      } catch (const Exception& e) {
        error = e.message();
      }
    });
    worker.join();
    return error;
  };
  EXPECT_EQ(onAWorker([&] { server_->filterCancel(true); }), "Internal error: Has no writer");
  EXPECT_EQ(onAWorker([&] { server_->numbered(711, "x", 10); }), "Internal error: Has no writer");
}

// A job on several writers: at level 6 each line of a writer's holder
// carries that writer's tag; once the writer is free again the thread
// holds none, and its lines have no writer to go with.
TEST_F(ServerTest, AWritersHolderTagsItsLinesOnlyWhileItHoldsIt) {
  exchange("setProtocol 6");
  server_->setWritersInUse(2);
  std::string error;
  std::thread worker([&] {
    // Index 1 is tagged W2, because level 6 counts writers from 1. Both the thread and a reserved
    // state are set, which is how the table comes to see this thread as the holder.
    WriterState& entry = WriterTable::instance()[1];
    entry.reservingThread = std::this_thread::get_id();
    entry.state = kWriterReserved;
    server_->notifyText("HINT", "fixating");
    server_->numbered(101, "cdrecord success (copy 1)", 10);
    // reservingThread is left as it was, so the state alone decides that the thread no longer
    // holds the writer. It also leaves the shared table entry free for other tests.
    entry.state = kWriterFree;
    try {
      server_->notifyText("HINT", "after the release");
    } catch (const Exception& e) {
      error = e.message();
    }
  });
  worker.join();
  EXPECT_EQ(received(), "W2 HINT fixating\nW2 101 cdrecord success (copy 1)\n");
  EXPECT_EQ(error, "Internal error: Has no writer");
}

TEST_F(ServerTest, TheEndOfInputCancelsTheWait) {
  ::shutdown(client_, SHUT_WR);
  // Only the client's sending side was shut down. No line is pending, so the end of input itself
  // is what cancels.
  EXPECT_TRUE(server_->filterCancel(true));
}

}  // namespace
}  // namespace tav
