// One peer must not keep the others out: connections that start a request
// and never finish it, connections that never say a word, and TLS
// handshakes that never end, from one loopback address or from several
// (Linux answers every 127.x.y.z). While such an attack goes on, a client
// from another address gets its page and its greeting at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Far below the 30 s a newcomer waited while attackers held every place;
// generous for a loaded machine.
constexpr auto kServedWithin = std::chrono::seconds(5);

std::string attacker(int i) { return "127.0.0." + std::to_string(2 + i); }

std::vector<std::string> attackers(int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back(attacker(i));
  return addresses;
}

// Connections that each send the first byte of a request and nothing more,
// `perAddress` of them from each address. While the object lives, every
// one the daemon closes is opened again at once, as an attacker would.
class SlowRequests {
 public:
  SlowRequests(int port, const std::vector<std::string>& from, int perAddress) : port_(port) {
    for (const std::string& address : from)
      for (int i = 0; i < perAddress; ++i) peers_.push_back({address, open(address)});
    thread_ = std::thread([this] { reopenClosed(); });
  }
  ~SlowRequests() {
    stop_ = true;
    thread_.join();
    for (const Peer& peer : peers_)
      if (peer.fd >= 0) ::close(peer.fd);
  }
  SlowRequests(const SlowRequests&) = delete;
  SlowRequests& operator=(const SlowRequests&) = delete;

  int reopened() const { return reopened_; }

 private:
  struct Peer {
    std::string from;
    int fd;
  };

  int open(const std::string& from) {
    try {
      int fd = connectLoopback(port_, from);
      ::send(fd, "G", 1, MSG_NOSIGNAL);
      return fd;
    } catch (const std::exception&) {
      return -1;
    }
  }

  void reopenClosed() {
    std::vector<pollfd> waits(peers_.size());
    while (!stop_) {
      for (size_t i = 0; i < peers_.size(); ++i) waits[i] = {peers_[i].fd, POLLIN, 0};
      ::poll(waits.data(), waits.size(), 50);
      for (size_t i = 0; i < peers_.size(); ++i) {
        char byte;
        if (peers_[i].fd >= 0 && waits[i].revents == 0) continue;
        if (peers_[i].fd >= 0 && ::recv(peers_[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        if (peers_[i].fd >= 0) ::close(peers_[i].fd);
        peers_[i].fd = open(peers_[i].from);
        ++reopened_;
      }
      // An attacker that is closed at once comes back at once; a short
      // pause keeps this loop from taking a whole core of the test machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const int port_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

class PeerLimits : public DaemonTest {
 protected:
  // A page and a command greeting for a client of its own address, each
  // within the bound.
  void expectNewcomerServed() {
    auto start = SteadyClock::now();
    std::string answer = get(daemon().port(), "/status.json");
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 200 OK");
    EXPECT_LT(SteadyClock::now() - start, kServedWithin) << "the page came late";

    start = SteadyClock::now();
    CommandClient client(daemon().port());
    ASSERT_NO_THROW(client.enter(20000));
    EXPECT_EQ(client.greeting().back(), "OK connected");
    EXPECT_LT(SteadyClock::now() - start, kServedWithin) << "the greeting came late";
    EXPECT_EQ(client.reply("quit"), "OK ");
  }
};

// 300 slow requests from one address hold 16 places; the rest are closed
// at once, and the log names the address once.
TEST_F(PeerLimits, SlowRequestsFromOneAddressLeaveTheOthersServed) {
  startDaemon();
  {
    SlowRequests attack(daemon().port(), {attacker(0)}, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    expectNewcomerServed();
    EXPECT_GT(attack.reopened(), 0) << "the daemon closed none of them";
  }
  EXPECT_TRUE(daemon().waitForOutput("first requests at once from one address: 127.0.0.2 ("));
}

// From a few addresses the shares add up, and still leave room.
TEST_F(PeerLimits, SlowRequestsFromAFewAddressesLeaveTheOthersServed) {
  startDaemon();
  SlowRequests attack(daemon().port(), attackers(4), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expectNewcomerServed();
}

// Enough addresses to take every place: the time allowed for a first
// request shrinks while the places are crowded, so they turn over within
// seconds instead of 30, and the cut-off addresses are named.
TEST_F(PeerLimits, SlowRequestsFromManyAddressesAreCutShortWhileThePlacesAreCrowded) {
  startDaemon();
  SlowRequests attack(daemon().port(), attackers(20), 16);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expectNewcomerServed();
  EXPECT_TRUE(daemon().waitForOutput("first request not complete while the places were crowded: 127.0.0."));
}

// Ten silent connections become command connections after the first move;
// an eleventh user is still let in, and the silent ones are closed soon
// after their greeting, while a user who sent a command stays.
TEST_F(PeerLimits, SilentConnectionsDoNotLockOutAUser) {
  DaemonSettings settings;
  settings.firstMoveMillis = 1000;
  settings.env.push_back("TAVserverFirstCommandMillis=4000");
  startDaemon(settings);
  std::vector<std::unique_ptr<CommandClient>> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<CommandClient>(daemon().port()));
  // Past the first move and the moment the greeted ones may be put aside.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  CommandClient user(daemon().port());
  ASSERT_NO_THROW(user.enter());
  EXPECT_EQ(user.greeting().back(), "OK connected");
  EXPECT_EQ(user.reply("noop"), "OK ");
  for (auto& client : silent) EXPECT_TRUE(client->closedByServer(8000)) << "a silent connection is held";
  // The user who did work is past the silent ones' time and still served.
  EXPECT_EQ(user.reply("noop"), "OK ");
  EXPECT_TRUE(daemon().waitForOutput("no command within 4 seconds"));
}

// Working connections from one address take at most one less than the
// maximum: a client from another address is always let in.
TEST_F(PeerLimits, OneAddressCannotTakeEveryConnection) {
  startDaemon();
  std::vector<std::unique_ptr<CommandClient>> busy;
  for (int i = 0; i < 9; ++i) {
    busy.push_back(std::make_unique<CommandClient>(daemon().port(), attacker(0)));
    busy.back()->enter();
    ASSERT_EQ(busy.back()->greeting().back(), "OK connected") << i;
    ASSERT_EQ(busy.back()->reply("noop"), "OK ");
  }
  CommandClient tenth(daemon().port(), attacker(0));
  tenth.enter();
  EXPECT_EQ(tenth.greeting().back(), "ERR 9 connections (the maximum) from 127.0.0.2 are already open");
  EXPECT_TRUE(tenth.closedByServer());
  CommandClient other(daemon().port(), attacker(1));
  other.enter();
  EXPECT_EQ(other.greeting().back(), "OK connected");
}

// TLS handshakes that never end count against the maximum while they last;
// a user arriving meanwhile is let in all the same.
TEST_F(PeerLimits, AHandshakeFloodDoesNotLockOutAUser) {
  startDaemon();
  std::vector<std::unique_ptr<CommandClient>> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(std::make_unique<CommandClient>(daemon().port(), attacker(0)));
    stalled.back()->send("TAVPS");
    ASSERT_EQ(stalled.back()->readLine(30000), "SSL: internal") << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  CommandClient user(daemon().port(), attacker(1));
  ASSERT_NO_THROW(user.enter());
  EXPECT_EQ(user.greeting().back(), "OK connected");
}

}  // namespace
}  // namespace tav::e2e
