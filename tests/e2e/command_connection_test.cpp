// The command connection as a client sees it: the greeting, the wire
// format, the connection limit and what bad input does (nothing to the
// daemon or to other connections).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <memory>
#include <thread>

#include "protocol/version.h"
#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

// The four fixtures add nothing to DaemonTest; their names only sort the tests into suites. Each
// test puts its settings into root_ before startDaemon, then talks to the daemon through one or
// more CommandClient objects, each a connection that ends with its object.
class Greeting : public DaemonTest {};
class WireFormat : public DaemonTest {};
class Commands : public DaemonTest {};
class BadInput : public DaemonTest {};

std::string hostName() {
  // The zeroed buffer and the size less one leave a NUL at the end even where gethostname cuts a
  // long name short.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Polls until the condition holds or five seconds have passed.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tried before the clock, so it runs at least once, and once more after the
  // sleep that crosses the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(Greeting, SendsVersionDefaultsGreetingFileThenConnected) {
  root_.setConfig({"logLevel 5", "askForProjectInfo on", "overburnSupport on", "feature.calculateMD5 1",
                  "maxCopies 3"});
  startDaemon();
  // Written after the daemon has started but before the client connects, so the file has to be
  // read at connection time. The expected lines below show its rules: %s goes out as it stands,
  // the blank line becomes "INFO " with nothing after it, and the last line, which no line feed
  // ends, is not sent.
  writeFile(root_.greetingFile(), "Welcome to %s\n\nsecond line\nno line feed at the end");
  CommandClient client(daemon().port());
  client.enter();
  std::vector<std::string> expected = {
      std::string("INFO TAVserver Pro ") + kVersion,
      "HINT anonymousUse",
      "HINT askForProjectInfo",
      "HINT audioCDSupport",
      "HINT copySupport",  // the simulated writers can copy
      "HINT defaultSpeed 8 4 4",
      "HINT md5=1",
      "HINT maxCopies 3",
      "HINT maxSpeed 8",
      "HINT maxMBTransferPerProject 800",
      "HINT overburnSupport",
      "HINT verify=2",
      "HINT DVD-R DVD-RW DVD+R DVD+RW",  // the simulated DVD writer
      "HINT saveImageAs",
      "HINT writeProtection",
      "INFO Welcome to %s",
      "INFO ",
      "INFO second line",
      "OK connected",
  };
  // Comparing the whole list also fails on an extra line or a changed order.
  EXPECT_EQ(client.greeting(), expected);
}

TEST_F(Greeting, AConfigurationErrorRefusesTheConnection) {
  root_.setConfig({"logLevel 5", "noSuchKey 1"});
  startDaemon();
  CommandClient client = enteredClient();
  // The daemon starts in spite of the unknown key; the client learns of it from the last greeting
  // line, whose address names the very port it connected to.
  EXPECT_EQ(client.greeting().back(), "ERR Server Configuration Error - see http://" + hostName() + ":" +
                                          std::to_string(daemon().port()) + "/ for details");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(Greeting, TheConnectionLimitRefusesOneMore) {
  root_.addConfig("maxOpenConnections 2");
  startDaemon();
  // Three peers, each of its own address (one address may hold only one
  // of two), the first two working.
  auto first = std::make_unique<CommandClient>(daemon().port());
  CommandClient second(daemon().port(), "127.0.0.2");
  first->enter();
  second.enter();
  // The two answers prove that both connections are being served before the third one arrives.
  ASSERT_EQ(first->reply("noop"), "OK ");
  ASSERT_EQ(second.reply("noop"), "OK ");
  CommandClient third(daemon().port(), "127.0.0.3");
  third.enter();
  EXPECT_EQ(third.greeting().back(), "ERR 2 users (the maximum) are already connected");
  EXPECT_TRUE(third.closedByServer());
  // A connection that ends makes room again.
  first.reset();
  // The daemon notices the closed connection a moment later, so the first tries may still be
  // refused. Each try uses a new client, which is closed again when the lambda returns.
  EXPECT_TRUE(eventually([&] {
    CommandClient next(daemon().port());
    next.enter();
    return next.greeting().back() == "OK connected";
  }));
}

TEST_F(WireFormat, NoopIsAnsweredWithExactlyOkBlankLineFeed) {
  startDaemon();
  CommandClient client = enteredClient();
  client.send("noop");
  EXPECT_EQ(client.readBytes(4), "OK \n");
  EXPECT_EQ(client.readBytes(1, 300), "") << "nothing follows the reply";
}

TEST_F(WireFormat, AnErrorTextIsSentUpToItsFirstLineFeed) {
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("setProtocol 4"), "OK ");
  // %0A decodes to a line feed, so the medium's name has two lines and the error text breaks after
  // "No X". The rest, Y and what follows it, must not go out.
  EXPECT_EQ(client.reply("setMedium X%0AY"), "ERR No X");
  // Had the rest of the error text been sent as a line of its own, it would be read here instead
  // of the answer to noop.
  EXPECT_EQ(client.reply("noop"), "OK ");
}

TEST_F(WireFormat, ControlCharactersEndTheConnection) {
  startDaemon();
  CommandClient client = enteredClient();
  // Where char is signed, the byte E9 is -23, so a plain comparison with the blank would take it
  // for a control character.
  EXPECT_EQ(client.reply("system caf\xE9"), "OK ") << "bytes from 128 on are no control characters";
  EXPECT_EQ(client.reply("noop\tnoop"), "ERR command contains control-characters");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(WireFormat, ACarriageReturnEndsTheLine) {
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("noop\r"), "OK ");
  // If the line end after the carriage return counted as an empty line, "ERR empty command" would
  // be read here.
  EXPECT_EQ(client.reply("quit"), "OK ");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(Commands, CancelOutsideAJobIsNotAnsweredAndKeepsTheCountBalanced) {
  startDaemon();
  CommandClient client = enteredClient();
  client.send("cancel");
  client.send("setAcceptKey2 key");
  // Neither cancel nor setAcceptKey2 is answered, so the two noops account for both replies; a
  // surplus reply would turn up in the readLine that follows them.
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(client.readLine(300), std::nullopt);
  EXPECT_EQ(daemon().output().find("error: openCommands"), std::string::npos) << daemon().output();
}

TEST_F(Commands, UnknownAndEmptyCommands) {
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply(""), "ERR empty command");
  EXPECT_EQ(client.reply("frobnicate a b"), "ERR unknown command");
  EXPECT_EQ(client.reply("NOOP"), "ERR unknown command");
  EXPECT_EQ(client.reply("add x"), "ERR unknown command") << "project lines outside a project";
  char name[64];
  // The process number is padded to at least four digits: 57 gives pid0057.001.
  std::snprintf(name, sizeof name, "/lineStr/pid%04d.001", static_cast<int>(daemon().pid()));
  std::string dump = readFile(root_.logDir() + name);
  ASSERT_EQ(dump.size(), 1024u);
  // The dump begins with the first unknown command, 14 characters and a NUL; NOOP and "add x",
  // refused later, have not replaced it.
  EXPECT_EQ(dump.substr(0, 15), "frobnicate a b" + std::string(1, '\0'));
}

TEST_F(Commands, OptionRepliesCarryTheirErrorTexts) {
  // Verification on needs a verifier for the reload's tool check.
  root_.addConfig("verify 2");
  root_.writeStandIn("TAVverify-dummy", "#!/bin/sh\nexit 0\n");
  startDaemon();
  CommandClient client = enteredClient();
  struct Case {
    const char* line;
    const char* reply;
  };
  // All cases run on one connection, in this order. Copies are taken from 1 to 10 at the most,
  // with 0 and 11 refused, while a speed of 99 and a volume ID of 40 characters, more than the 32
  // of ISO 9660, are accepted.
  for (Case c : {Case{"setCopies 0", "ERR missing or invalid argument"},
                 Case{"setCopies 11", "ERR missing or invalid argument"},
                 Case{"setCopies", "ERR missing or invalid argument"}, Case{"setCopies 10", "OK "},
                 Case{"setSpeed 99", "OK "}, Case{"setSpeed x", "ERR missing or invalid argument"},
                 Case{"setVolumeID 0123456789012345678901234567890123456789", "OK "},
                 Case{"setVolumeID", "ERR setVolumeID <ID>"}, Case{"setProtocol five", "ERR invalid"},
                 Case{"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
                 Case{"setMedium CD-RW", "OK "},
                 Case{"setMedium DVD+RW", "OK "}, Case{"setMedium DVD-RAM", "ERR No DVD-RAM writer available!"},
                 Case{"setBootImage a/../b", "ERR file name contains /../"}, Case{"setBootImage /boot.img", "OK "},
                 Case{"setProjectInfo a b c", "ERR setProjectInfo <from> <to> <label> <contents>"},
                 Case{"setVerify", "OK "}, Case{"setWriter", "OK "}, Case{"resetOptions", "OK "}}) {
    EXPECT_EQ(client.reply(c.line), c.reply) << c.line;
  }
}

TEST_F(Commands, VerifyIsRefusedWhenSwitchedOff) {
  root_.addConfig("verify 0");
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("setVerify"), "ERR not supported");
}

TEST_F(Commands, WithoutAnonymousUseOnlyTheIntroductionIsAccepted) {
  root_.addConfig("anonymousUse off");
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.greeting()[1], "HINT audioCDSupport") << "no anonymousUse hint";
  for (const char* line : {"client Spindlemaker", "vm 17", "system Linux 6.1", "user 1000 someone", "setProtocol 1"})
    EXPECT_EQ(client.reply(line), "OK ") << line;
  // The level comes from "setProtocol 1", the last line of the loop above, so the order matters.
  EXPECT_EQ(client.reply("login anybody secret"), "OK LOGIN completed") << "level 1 logs in without an account";
  // The completed login opens nothing: commands stay refused. Even an empty or unknown line gets
  // this answer rather than its usual error, so permission is checked first.
  for (const char* line : {"noop", "", "frobnicate", "setSpeed 4"})
    EXPECT_EQ(client.reply(line), "ERR Anonymous use is not permitted.") << line;
}

// ---- Bad input ----

TEST_F(BadInput, AnOverlongLineIsHandledInPiecesOf1023Bytes) {
  startDaemon();
  CommandClient client = enteredClient();
  // The 1023 letters fill one piece, an unknown command; the noop left over is run as a command of
  // its own.
  client.send(std::string(1023, 'a') + "noop");
  EXPECT_EQ(client.readLine(), "ERR unknown command");
  EXPECT_EQ(client.readLine(), "OK ");
  // These 3005 bytes make pieces of 1023, 1023 and 959. Only the first begins with "user", so one
  // OK and two errors follow.
  client.send("user " + std::string(3000, 'u'));
  EXPECT_EQ(client.readLine(), "OK ");
  EXPECT_EQ(client.readLine(), "ERR unknown command");
  EXPECT_EQ(client.readLine(), "ERR unknown command");
  EXPECT_EQ(client.reply("user a b c d e f g h i"), "OK ") << "arguments past the fifth are ignored";
}

TEST_F(BadInput, ClientsThatLeaveMidwayLeaveNothingBehind) {
  // With room for one connection only, a single count not given back would refuse the client at
  // the end.
  root_.addConfig("maxOpenConnections 1");
  DaemonSettings settings;
  settings.firstMoveMillis = 200;
  startDaemon(settings);
  // The descriptors are counted only once the daemon is down to one thread, so that nothing
  // passing gets into the figure compared at the end.
  ASSERT_TRUE(eventually([&] { return daemon().threadCount() == 1; }));
  int descriptors = daemon().descriptorCount();
  for (int round = 0; round < 3; ++round) {
    {
      CommandClient silent(daemon().port());  // goes at once: counts as HTTP
    }
    {
      CommandClient halfRequest(daemon().port());
      halfRequest.sendRaw("GET /inde");
    }
    {
      CommandClient halfLine(daemon().port());
      halfLine.enter();
      halfLine.sendRaw("noo");
    }
    {
      CommandClient halfUpload(daemon().port());
      halfUpload.enter();
      // No line feed ends these 5000 bytes: four full pieces of 1023 and a remainder of 908 that
      // is still unfinished when the client goes.
      halfUpload.sendRaw(std::string(5000, 'x'));
    }
    {
      // A reset instead of an orderly close.
      CommandClient reset(daemon().port());
      reset.enter();
      reset.sendRaw("setProtocol 4\nnewAccount a%0");
      // A reset can discard bytes the daemon has not read yet; the pause lets it take in the
      // unfinished line, cut off inside a % escape, first.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      reset.abort();
    }
    {
      CommandClient greetedSilently(daemon().port());
      // This client sends nothing and waits for the greeting, with a limit far above the 200
      // milliseconds set for the first move.
      greetedSilently.awaitGreeting(3000);
    }
  }
  EXPECT_TRUE(eventually([&] { return daemon().threadCount() == 1; })) << daemon().threadCount() << " threads";
  // The count must match exactly; one descriptor lost per round would leave it three too high.
  EXPECT_TRUE(eventually([&] { return daemon().descriptorCount() == descriptors; }))
      << daemon().descriptorCount() << " descriptors, " << descriptors << " before";
  CommandClient next(daemon().port());
  next.enter();
  EXPECT_EQ(next.greeting().back(), "OK connected") << "the open-connection count is back at 0";
  EXPECT_TRUE(daemon().running());
}

}  // namespace
}  // namespace tav::e2e
