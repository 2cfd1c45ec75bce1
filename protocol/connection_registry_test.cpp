/*
 * Checks admit() against limits of 3 in total, 2 per address and 2000 ms of grace. Each connection
 * is one end of a real socket pair, so a test can see the shutdown as well as the flag. Ages are
 * counted back from a fixed now_, which makes the grace boundary exact and needs no sleeping.
 */
#include "protocol/connection_registry.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace tav {
namespace {

using std::chrono::milliseconds;

class ConnectionRegistryTest : public ::testing::Test {
 protected:
  // Descriptors are closed only here, after the test body, since the registry needs them open
  // until remove().
  ~ConnectionRegistryTest() override {
    for (int fd : fds_) ::close(fd);
  }

  // Connection `number` from `address`, opened `ago` before now_ and
  // admitted then.
  int open(int number, const std::string& address, milliseconds ago = milliseconds(5000)) {
    int fd = arrive(number, address, ago);
    // Limits of 100 keep the setup itself from refusing or putting aside a connection.
    EXPECT_EQ(registry_.admit(number, ConnectionLimits{100, 100, milliseconds(2000)}, now_ - ago), Admission::kAdmitted);
    return fd;
  }
  // The same, not admitted yet.
  int arrive(int number, const std::string& address, milliseconds ago = milliseconds(0)) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fds_.insert(fds_.end(), {pair[0], pair[1]});
    registry_.add(number, pair[0], address, now_ - ago);
    return pair[0];
  }
  // After the shutdown, poll reports the socket readable and recv returns 0. An idle open socket
  // makes poll return 0 at once, so the check never blocks.
  static bool atEnd(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  ConnectionRegistry::TimePoint now_ = ConnectionRegistry::TimePoint() + std::chrono::hours(1);
  ConnectionLimits limits_{3, 2, milliseconds(2000)};
  ConnectionRegistry registry_;
  std::vector<int> fds_;
};

TEST_F(ConnectionRegistryTest, WithinTheLimitsEveryoneIsAdmitted) {
  open(1, "10.0.0.1");
  arrive(2, "10.0.0.2");
  EXPECT_EQ(registry_.admit(2, limits_, now_), Admission::kAdmitted);
}

// Connections counted at the same moment are greeted one after another:
// each counts those admitted before it, so the share is taken in turn and
// only the one beyond it is refused.
TEST_F(ConnectionRegistryTest, ConnectionsArrivingAtOnceTakeTheShareInTurn) {
  // All three are in the map before the first admit(), so the total is 3 throughout and within its
  // limit. The shares checked are 1, 2 and 3, and only the last exceeds 2. None has reached the
  // grace time, so nobody can make room.
  for (int number = 1; number <= 3; ++number) arrive(number, "10.0.0.1");
  EXPECT_EQ(registry_.admit(1, limits_, now_), Admission::kAdmitted);
  EXPECT_EQ(registry_.admit(2, limits_, now_), Admission::kAdmitted);
  EXPECT_EQ(registry_.admit(3, limits_, now_), Admission::kTooManyFromAddress);
}

TEST_F(ConnectionRegistryTest, OverTheTotalTheOldestUnprovenOfTheBusiestAddressIsPutAside) {
  int older = open(1, "10.0.0.1", milliseconds(9000));
  int busiest = open(2, "10.0.0.2", milliseconds(6000));
  int busiestNewer = open(3, "10.0.0.2", milliseconds(5000));
  int newcomer = arrive(4, "10.0.0.3");
  EXPECT_EQ(registry_.admit(4, limits_, now_), Admission::kAdmitted);
  EXPECT_TRUE(registry_.putAside(2));
  EXPECT_TRUE(atEnd(busiest)) << "its reader meets the end of its input";
  for (int fd : {older, busiestNewer, newcomer}) EXPECT_FALSE(atEnd(fd));
  EXPECT_FALSE(registry_.putAside(1));
  EXPECT_FALSE(registry_.putAside(4));
}

TEST_F(ConnectionRegistryTest, ProvenConnectionsAndThoseInTheirGraceTimeStay) {
  open(1, "10.0.0.1");
  registry_.prove(1);
  // One millisecond short of the grace time, so this one is still protected. With 1 and 3 proven
  // and 4 the newcomer, no candidate is left.
  open(2, "10.0.0.2", milliseconds(1999));
  open(3, "10.0.0.3");
  registry_.prove(3);
  arrive(4, "10.0.0.4");
  EXPECT_EQ(registry_.admit(4, limits_, now_), Admission::kTooMany);
  for (int number : {1, 2, 3, 4}) EXPECT_FALSE(registry_.putAside(number)) << number;
  registry_.remove(1);
  EXPECT_EQ(registry_.admit(4, limits_, now_), Admission::kAdmitted) << "a connection that closed made room";
}

TEST_F(ConnectionRegistryTest, OneAddressHoldsAtMostItsShare) {
  open(1, "10.0.0.1");
  registry_.prove(1);
  open(2, "10.0.0.1");
  registry_.prove(2);
  arrive(3, "10.0.0.1");
  EXPECT_EQ(registry_.admit(3, limits_, now_), Admission::kTooManyFromAddress);
  registry_.remove(3);
  // An unproven one of the same address makes room; one of another
  // address does not.
  open(5, "10.0.0.9");
  registry_.remove(2);
  open(6, "10.0.0.1");
  arrive(7, "10.0.0.1");
  // Both limits are exceeded here: four connections in total, and 2 + 1 from 10.0.0.1. Putting 6
  // aside cures both at once, leaving a total of 3 and a share of 1 + 1.
  EXPECT_EQ(registry_.admit(7, limits_, now_), Admission::kAdmitted);
  EXPECT_TRUE(registry_.putAside(6));
  EXPECT_FALSE(registry_.putAside(5));
}

// Three peers would exceed a share of 2 if "unknown" were treated as an address. The total of 3 is
// just met.
TEST_F(ConnectionRegistryTest, PeersOfUnknownAddressHaveNoShare) {
  for (int number = 1; number <= 2; ++number) open(number, "unknown");
  arrive(3, "unknown");
  EXPECT_EQ(registry_.admit(3, limits_, now_), Admission::kAdmitted);
}

}  // namespace
}  // namespace tav
