/*
 * Checks places and deadlines on a clock moved by hand, and the throttled line with times passed
 * as arguments, so that no test has to sleep. Socket pairs play the accepted connections: a
 * shutdown shows as the end of input at both ends, and a poll that does not wait tells whether the
 * wake-up descriptor was written. The fixture's own set has two places of 30 seconds; the tests of
 * shares and crowding make larger sets on the same clock.
 */
#include "server/pre_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/throttled_line.h"

namespace tav {
namespace {

using std::chrono::milliseconds;

// Connections as socket pairs, on a clock the test moves.
class PreProtocolTest : public ::testing::Test {
 protected:
  // The places are locals of the tests and gone by now, so the descriptors are closed only after
  // their places were given back.
  ~PreProtocolTest() override {
    for (int fd : fds_) ::close(fd);
  }

  // The server's end; the client's end is peer(i).
  int connection() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fds_.push_back(pair[0]);
    fds_.push_back(pair[1]);
    return pair[0];
  }
  // connection() stores each pair side by side, the server's end at the even index and the
  // client's right after it.
  int peer(int server) const {
    for (size_t i = 0; i + 1 < fds_.size(); i += 2)
      if (fds_[i] == server) return fds_[i + 1];
    return -1;
  }
  // Also true for a socket that was shut down, since its end of input can be read at once.
  static bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  PreProtocolConnections::TimePoint now_{};
  // The lambda reads now_ at each call, so moving now_ is enough to move the deadlines closer.
  PreProtocolConnections places_{2, milliseconds(30000), [this] { return now_; }};
  std::vector<int> fds_;
};

TEST_F(PreProtocolTest, TheLimitCountsThePlacesHeld) {
  PreProtocolPlace first = places_.admit(connection());
  EXPECT_FALSE(places_.full());
  PreProtocolPlace second = places_.admit(connection());
  EXPECT_TRUE(places_.full());
  EXPECT_FALSE(readable(places_.wakeUpFd()));
  // Two of two places are taken at this moment, which is why this release writes the wake-up.
  second.release();
  EXPECT_FALSE(places_.full());
  EXPECT_TRUE(readable(places_.wakeUpFd())) << "the accept loop wakes up";
  places_.drainWakeUps();
  EXPECT_FALSE(readable(places_.wakeUpFd()));
  second.release();
  EXPECT_EQ(places_.count(), 1u) << "a second release gives nothing back";
  {
    PreProtocolPlace moved = std::move(first);
    EXPECT_EQ(places_.count(), 1u);
  }
  EXPECT_EQ(places_.count(), 0u) << "destruction gives the place back";
  EXPECT_FALSE(readable(places_.wakeUpFd()));
  PreProtocolPlace third = places_.admit(connection());
  third.release();
  EXPECT_FALSE(readable(places_.wakeUpFd())) << "a place given back while others were free wakes nobody";
}

TEST_F(PreProtocolTest, ADeadlineShutsTheConnectionDownOnce) {
  int late = connection();
  PreProtocolPlace latePlace = places_.admit(late);
  now_ += milliseconds(10000);
  int early = connection();
  PreProtocolPlace earlyPlace = places_.admit(early);
  // The deadlines are at 30000 and 40000, and it is 10000 now, so the nearer one is 20000 away.
  // Both places are taken, but connections without an address are not cut short by crowding.
  EXPECT_EQ(places_.millisToNextDeadline(), 20000);
  now_ += milliseconds(19999);
  EXPECT_EQ(places_.shutDownExpired().total(), 0);
  EXPECT_EQ(places_.millisToNextDeadline(), 1);
  now_ += milliseconds(1);
  EXPECT_EQ(places_.shutDownExpired().total(), 1);
  EXPECT_TRUE(latePlace.expired());
  EXPECT_FALSE(earlyPlace.expired());
  char byte;
  EXPECT_EQ(::read(late, &byte, 1), 0) << "a read on the connection ends as at the end of input";
  EXPECT_EQ(::read(peer(late), &byte, 1), 0) << "and the client sees the end";
  // It is 30000 now and the remaining connection was admitted at 10000, so its deadline is at
  // 40000.
  EXPECT_EQ(places_.millisToNextDeadline(), 10000) << "a shut connection has no deadline left";
  EXPECT_TRUE(places_.full()) << "its place stays taken until its thread gives it back";
  now_ += milliseconds(10000);
  EXPECT_EQ(places_.shutDownExpired().total(), 1);
  EXPECT_EQ(places_.shutDownExpired().total(), 0);
  EXPECT_EQ(places_.millisToNextDeadline(), -1);
  latePlace.release();
  EXPECT_TRUE(latePlace.expired()) << "still known after the release";
  EXPECT_FALSE(places_.full());
}

TEST_F(PreProtocolTest, APlaceMayOutliveItsRegistry) {
  PreProtocolPlace place;
  {
    PreProtocolConnections places(1, milliseconds(1));
    place = places.admit(connection());
  }
  // With a limit of 1 the place counts as the one that filled the set, so this release also writes
  // to the eventfd, which the place has kept open after `places` was destroyed.
  EXPECT_NO_FATAL_FAILURE(place.release());
  EXPECT_FALSE(PreProtocolPlace().expired());
}

TEST_F(PreProtocolTest, OneAddressHoldsAtMostItsShare) {
  PreProtocolConnections places(10, milliseconds(30000), [this] { return now_; });
  std::optional<PreProtocolPlace> first = places.admit(connection(), "10.0.0.1", 2);
  std::optional<PreProtocolPlace> second = places.admit(connection(), "10.0.0.1", 2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(places.admit(connection(), "10.0.0.1", 2)) << "beyond the share";
  // The optional is a temporary: the place it holds is given back at the end of the statement and
  // does not count in the lines below.
  EXPECT_TRUE(places.admit(connection(), "10.0.0.2", 2)) << "another address has its own";
  first->release();
  EXPECT_TRUE(places.admit(connection(), "10.0.0.1", 2)) << "a place given back is the address's again";
  EXPECT_TRUE(places.admit(connection(), "10.0.0.1", 0)) << "a share of 0 is no limit";
}

// Ten places, 30 s: beyond five taken, an address holding more than one
// gets less time, in proportion to the free places, and one second when
// none is free; a lone connection keeps the full time.
TEST_F(PreProtocolTest, CrowdedPlacesShortenTheTimeOfBusyAddresses) {
  PreProtocolConnections places(10, milliseconds(30000), [this] { return now_; });
  std::vector<PreProtocolPlace> held;
  int lone = connection();
  held.push_back(*places.admit(lone, "10.0.0.9", 16));
  for (int i = 0; i < 4; ++i) held.push_back(*places.admit(connection(), "10.0.0.1", 16));
  EXPECT_EQ(places.millisToNextDeadline(), 30000) << "half the places: the full time";
  // The sixth of ten places: 4 are free and half is 5, so the address gets 30000 * 4 / 5 = 24000
  // ms.
  held.push_back(*places.admit(connection(), "10.0.0.1", 16));
  EXPECT_EQ(places.millisToNextDeadline(), 24000) << "four of five free";
  for (int i = 0; i < 4; ++i) held.push_back(*places.admit(connection(), "10.0.0.1", 16));
  EXPECT_EQ(places.millisToNextDeadline(), 1000) << "none free: the floor";
  now_ += milliseconds(1000);
  ShutDowns shut = places.shutDownExpired();
  // Nine is 4 + 1 + 4, each place of the busy address; a shortened time puts them under crowded,
  // not late.
  EXPECT_EQ(shut.crowded, std::vector<std::string>(9, "10.0.0.1"));
  EXPECT_TRUE(shut.late.empty());
  EXPECT_FALSE(readable(lone)) << "the lone connection keeps its time";
  // The nine shut connections still hold their places, so the set is as crowded as before; the
  // lone one has 30000 - 1000 left because its address holds a single place.
  EXPECT_EQ(places.millisToNextDeadline(), 29000);
}

// While crowded, what a connection has sent earns it a millisecond a byte
// on top, up to the full time.
TEST_F(PreProtocolTest, BytesSentEarnACrowdedConnectionTime) {
  PreProtocolConnections places(4, milliseconds(30000), [this] { return now_; });
  std::vector<PreProtocolPlace> held;
  for (int i = 0; i < 3; ++i) held.push_back(*places.admit(connection(), "10.0.0.1", 16));
  int sending = connection();
  held.push_back(*places.admit(sending, "10.0.0.1", 16));
  // All four places are taken, so the floor applies: this connection now has 1000 + 2500 = 3500
  // ms, the other three 1000 ms.
  held.back().received(2500);
  EXPECT_EQ(places.millisToNextDeadline(), 1000);
  now_ += milliseconds(1000);
  EXPECT_EQ(places.shutDownExpired().total(), 3);
  EXPECT_FALSE(readable(sending));
  // 3500 ms allowed, 1000 of them gone.
  EXPECT_EQ(places.millisToNextDeadline(), 2500);
  // A megabyte would earn over a thousand seconds; the cap leaves 30000 ms, less the 1000 gone.
  held.back().received(1 << 20);
  EXPECT_EQ(places.millisToNextDeadline(), 29000) << "never more than the full time";
}

TEST(ThrottledLine, NamesThePeersOfTheEventsItReports) {
  ThrottledLine line;
  EXPECT_EQ(line.add({"10.0.0.1"}, 1000), 1);
  EXPECT_EQ(line.peers(), "10.0.0.1 (1)");
  EXPECT_EQ(line.add({"10.0.0.2", "10.0.0.3", "10.0.0.3"}, 1010), 0);
  EXPECT_EQ(line.add({"10.0.0.2", "10.0.0.3"}, 1060), 5);
  EXPECT_EQ(line.peers(), "10.0.0.3 (3), 10.0.0.2 (2)") << "most events first";
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back("10.0.1." + std::to_string(i));
  EXPECT_EQ(line.add(many, 1200), 10);
  // Eight peers are named, the other two of the ten only counted.
  EXPECT_EQ(line.peers(), "10.0.1.0 (1), 10.0.1.1 (1), 10.0.1.2 (1), 10.0.1.3 (1), 10.0.1.4 (1), 10.0.1.5 (1), "
                          "10.0.1.6 (1), 10.0.1.7 (1) and 2 more");
  EXPECT_EQ(line.add(3, 1300), 3);
  EXPECT_EQ(line.peers(), "") << "events without names";
}

TEST(ThrottledLine, ReportsAtMostOnceAMinuteWithTheCountInBetween) {
  ThrottledLine line;
  EXPECT_EQ(line.add(0, 1000), 0) << "nothing happened";
  EXPECT_EQ(line.add(1, 1000), 1) << "the first event at once";
  EXPECT_EQ(line.add(3, 1010), 0);
  // 59 seconds after the report is still too early; the events held back now number 3 + 1 = 4.
  EXPECT_EQ(line.add(1, 1059), 0);
  EXPECT_EQ(line.add(0, 1060), 4) << "a minute later, everything since";
  EXPECT_EQ(line.add(2, 1061), 0);
  // The time lies before the last report at 1060, and the 2 events held back are reported with
  // this one.
  EXPECT_EQ(line.add(1, 1000), 3) << "a clock set back does not silence it";
}

}  // namespace
}  // namespace tav
