// Clients that try to wear the daemon down: slow or silent first requests,
// more of them than there are places or descriptors, idle command
// connections, streams of garbage. After each, the daemon must still serve
// a normal client and hold no thread, descriptor or child more than before.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kPreProtocolLimit = 256;

int entriesIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int count = 0;
  while (struct dirent* entry = ::readdir(d)) count += entry->d_name[0] != '.';
  ::closedir(d);
  return count;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

template <class Condition>
bool eventually(Condition condition, int millis) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(millis);
  while (!condition()) {
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The loopback address of the i-th of many peers (i from 0): Linux
// answers every 127.x.y.z.
std::string peerAddress(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

// One at a time, each given a moment to be accepted: the listen queue is
// short, and a connection it drops would only come again a second later.
// With `peers` above 0 they come from that many addresses in turn, so that
// no address is beyond its share.
std::vector<std::unique_ptr<CommandClient>> connectMany(int port, int count, int peers = 0) {
  std::vector<std::unique_ptr<CommandClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<CommandClient>(port, peers > 0 ? peerAddress(i % peers) : std::string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return clients;
}

struct Reproduction {
  const char* name;
  std::vector<std::string> config;  // lines added to the configuration
  std::vector<std::string> env;     // the daemon's test shortenings
  int descriptorsLeft = 0;          // when not 0, the daemon may open only so many more
  // Runs the attack and asserts what it must meet.
  std::function<void(Daemon&, TestRoot&)> attack;
};

void PrintTo(const Reproduction& reproduction, std::ostream* out) { *out << reproduction.name; }

class HostileClients : public DaemonTest, public ::testing::WithParamInterface<Reproduction> {
 protected:
  void SetUp() override {
    for (const std::string& line : GetParam().config) root_.addConfig(line);
    DaemonSettings settings;
    settings.env = GetParam().env;
    startDaemon(settings);
    threads_ = daemon().threadCount();
    // The first connection may open what the daemon keeps open later; its
    // own thread ends a moment after the client.
    expectNormalClientServed();
    if (GetParam().descriptorsLeft > 0) showAnException();
    ASSERT_TRUE(eventually([&] { return daemon().threadCount() <= threads_; }, 5000));
    descriptors_ = daemon().descriptorCount();
    children_ = daemon().childCount();
    if (GetParam().descriptorsLeft > 0) daemon().limitDescriptors(descriptors_ + GetParam().descriptorsLeft);
  }

  // UndefinedBehaviorSanitizer checks the type of an object the first time
  // it meets that type, through a pipe of its own; with no descriptor left
  // it takes the object for one of an invalid type and says so, which says
  // nothing about the daemon. A request it cannot read lets the daemon
  // catch and log an exception while descriptors remain.
  void showAnException() {
    CommandClient garbage(daemon().port());
    garbage.sendRaw("\n");
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_TRUE(daemon().waitForOutput("Exception: method expected"));
  }

  void expectNormalClientServed() {
    CommandClient client(daemon().port());
    client.enter();
    EXPECT_EQ(client.greeting().back(), "OK connected");
    EXPECT_EQ(client.reply("noop"), "OK ");
    EXPECT_EQ(client.reply("quit"), "OK ");
    EXPECT_TRUE(client.closedByServer());
  }

  // Connection threads end a moment after their clients.
  void expectNothingHeld() {
    Daemon& d = daemon();
    EXPECT_TRUE(eventually([&] { return d.threadCount() <= threads_; }, 15000))
        << d.threadCount() << " threads, " << threads_ << " before";
    EXPECT_TRUE(eventually([&] { return d.descriptorCount() <= descriptors_; }, 5000))
        << d.descriptorCount() << " descriptors, " << descriptors_ << " before";
    EXPECT_EQ(d.childCount(), children_);
  }

  int threads_ = 0;
  int descriptors_ = 0;
  int children_ = 0;
};

TEST_P(HostileClients, TheDaemonStaysWhole) {
  GetParam().attack(daemon(), root_);
  ASSERT_TRUE(daemon().running());
  // Once the attack's connections are gone (their threads drain and end a
  // moment after the clients; with descriptors run out the next client
  // would otherwise meet the same limit), a normal client is served.
  expectNothingHeld();
  expectNormalClientServed();
  expectNothingHeld();
}

// One blank a second never makes a request; the connection goes at its
// deadline, and the log says so once for all of them.
void slowFirstBytes(Daemon& daemon, TestRoot&) {
  auto clients = connectMany(daemon.port(), 3);
  auto start = SteadyClock::now();
  std::vector<bool> closed(clients.size(), false);
  while (SteadyClock::now() - start < std::chrono::seconds(8)) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!closed[i]) clients[i]->sendRaw(" ");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (size_t i = 0; i < clients.size(); ++i) closed[i] = closed[i] || clients[i]->closedByServer(0);
    if (std::count(closed.begin(), closed.end(), true) == static_cast<long>(clients.size())) break;
  }
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(closed[i]) << "client " << i << " still held";
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(1500)) << "not before the deadline";
  EXPECT_EQ(occurrences(daemon.output(), "first request not complete within 2 seconds"), 1)
      << daemon.output();
  EXPECT_EQ(daemon.output().find("Exception: method expected"), std::string::npos)
      << "the deadline's closes are not logged one by one";
}

// While every place is taken by a client that has not chosen a protocol,
// the next one waits in the kernel's queue: not accepted, not reset, and
// served once places are free again. Each comes from an address of its
// own, which keeps the full time for its first move however crowded the
// places are.
void silentAtTheBound(Daemon& daemon, TestRoot&) {
  int before = daemon.threadCount();
  std::vector<std::unique_ptr<CommandClient>> silent;
  for (int i = 1; i <= kPreProtocolLimit; ++i) {
    silent.push_back(std::make_unique<CommandClient>(daemon.port(), peerAddress(i)));
    ASSERT_TRUE(eventually([&] { return daemon.threadCount() >= before + i; }, 2000)) << i;
  }
  CommandClient next(daemon.port(), peerAddress(0));
  next.sendRaw("TAVP\n");
  EXPECT_EQ(next.readLine(1000), std::nullopt) << "served beyond the bound";
  EXPECT_EQ(daemon.threadCount(), before + kPreProtocolLimit);
  // The silent ones become command connections at the first move, which
  // frees their places.
  next.awaitGreeting(20000);
  EXPECT_EQ(next.greeting().back(), "OK connected");
  for (auto& client : silent) {
    client->awaitGreeting(10000);
    EXPECT_EQ(client->greeting().back(), "OK connected");
  }
}

// With no descriptor left, newcomers are closed at once instead of waiting
// unanswered; the daemon takes connections again when descriptors return.
// They come from ten addresses, each within its share of the places.
void descriptorsRunOut(Daemon& daemon, TestRoot&) {
  auto silent = connectMany(daemon.port(), 80, 10);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int closedAtOnce = 0;
  for (auto& client : silent) closedAtOnce += client->closedByServer(0);
  EXPECT_GT(closedAtOnce, 0);
  EXPECT_LT(closedAtOnce, 80);
  EXPECT_TRUE(daemon.waitForOutput("connection(s) closed at once: no file descriptor left"));
  EXPECT_EQ(daemon.output().find("accept() failed"), std::string::npos) << "the accept loop never stalled";
  silent.clear();
}

// Silent command clients, and one that stopped halfway through a line, are
// told and closed; a client waiting in the session line is not idle.
void idleHolders(Daemon& daemon, TestRoot&) {
  auto silent = connectMany(daemon.port(), 2);
  for (auto& client : silent) client->enter();
  CommandClient halfway(daemon.port());
  halfway.enter();
  halfway.sendRaw("noo");
  for (CommandClient* client : {silent[0].get(), silent[1].get(), &halfway}) {
    EXPECT_EQ(client->readLine(4000), "ERR idle timeout");
    EXPECT_TRUE(client->closedByServer());
  }

  CommandClient holder(daemon.port());
  holder.enter();
  EXPECT_EQ(holder.reply("newSession"), "OK ");
  CommandClient waiting(daemon.port());
  waiting.enter();
  waiting.send("newSession");
  EXPECT_EQ(waiting.readLine(), "HINT rank 1");
  // Twice the idle time in line, while the holder keeps busy.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(holder.reply("noop"), "OK ");
  }
  EXPECT_EQ(holder.reply("quit"), "OK ");
  EXPECT_EQ(waiting.readLine(), "OK ");
  EXPECT_EQ(waiting.reply("quit"), "OK ");
}

// Unknown commands and the pieces of an overlong line: each is answered,
// but a connection leaves one dump, and the folder keeps the newest 1000.
void garbageLines(Daemon& daemon, TestRoot& root) {
  std::string folder = root.logDir() + "/lineStr";
  for (int i = 0; i < 1005; ++i) writeFile(folder + "/pid0001." + std::to_string(1000 + i), "old");
  for (int i = 0; i < 2; ++i) {
    CommandClient client(daemon.port());
    client.enter();
    std::string garbage;
    for (int line = 0; line < 500; ++line) garbage += "xyzzy" + std::to_string(line) + "\n";
    garbage += std::string(5000, 'g') + "\n";
    client.sendRaw(garbage);
    int errors = 0;
    while (std::optional<std::string> line = client.readLine()) {
      EXPECT_EQ(*line, "ERR unknown command");
      if (++errors == 505) break;
    }
    EXPECT_EQ(errors, 505) << "500 lines and five pieces";
    EXPECT_EQ(client.reply("quit"), "OK ");
  }
  EXPECT_EQ(entriesIn(folder), 1000);
  // Two new dumps: the seven oldest went.
  for (const char* oldest : {"/pid0001.1000", "/pid0001.1006"}) EXPECT_FALSE(fileExists(folder + oldest)) << oldest;
  EXPECT_TRUE(fileExists(folder + "/pid0001.1007"));
}

const std::string kFirstRequest2s = "TAVserverFirstRequestMillis=2000";

INSTANTIATE_TEST_SUITE_P(
    Reproductions, HostileClients,
    ::testing::Values(
        Reproduction{"SlowFirstBytes", {}, {kFirstRequest2s}, 0, &slowFirstBytes},
        // The real first move: the places must all be taken before it ends.
        Reproduction{"SilentAtTheBound", {"maxOpenConnections 1000"}, {}, 0, &silentAtTheBound},
        Reproduction{"DescriptorsRunOut", {}, {}, 40, &descriptorsRunOut},
        Reproduction{"IdleHolders", {"idleTimeout 1", "maxOpenSessions 1"}, {"TAVserverIdleMinuteMillis=1000"}, 0,
                     &idleHolders},
        Reproduction{"GarbageLines", {}, {}, 0, &garbageLines}),
    [](const ::testing::TestParamInfo<Reproduction>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::e2e
