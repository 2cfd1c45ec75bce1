/*
 * Follows places from admission through expiry to release, with a limit of 2 and a deadline of 30
 * seconds. Time passes only when a test moves now_, so the remaining milliseconds can be checked
 * exactly. The last test covers ThrottledLine, which takes its time as an argument.
 */
#include "server/pre_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "server/throttled_line.h"

namespace tav {
namespace {

using std::chrono::milliseconds;

// Connections as socket pairs, on a clock the test moves.
class PreProtocolTest : public ::testing::Test {
 protected:
  // Runs after the test body's local places are gone, so each place is given back before its
  // descriptor closes.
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
  int peer(int server) const {
    // Descriptors are stored in pairs, server end first, hence the step of two.
    for (size_t i = 0; i + 1 < fds_.size(); i += 2)
      if (fds_[i] == server) return fds_[i + 1];
    return -1;
  }
  static bool readable(int fd) {
    // A timeout of 0 only asks for the present state and never waits.
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  PreProtocolConnections::TimePoint now_{};
  // Reads now_ at each call, so moving it takes effect at once.
  PreProtocolConnections places_{2, milliseconds(30000), [this] { return now_; }};
  std::vector<int> fds_;
};

TEST_F(PreProtocolTest, TheLimitCountsThePlacesHeld) {
  PreProtocolPlace first = places_.admit(connection());
  EXPECT_FALSE(places_.full());
  PreProtocolPlace second = places_.admit(connection());
  EXPECT_TRUE(places_.full());
  EXPECT_FALSE(readable(places_.wakeUpFd()));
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
  // Only one of the two places was held, so its return signals nothing.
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
  // The first connection is due at 30000 and the second at 40000; at 10000 the nearer one has
  // 20000 left.
  EXPECT_EQ(places_.millisToNextDeadline(), 20000);
  now_ += milliseconds(19999);
  EXPECT_EQ(places_.shutDownExpired(), 0);
  EXPECT_EQ(places_.millisToNextDeadline(), 1);
  // Now exactly 30000: a deadline equal to the present time counts as passed.
  now_ += milliseconds(1);
  EXPECT_EQ(places_.shutDownExpired(), 1);
  EXPECT_TRUE(latePlace.expired());
  EXPECT_FALSE(earlyPlace.expired());
  char byte;
  EXPECT_EQ(::read(late, &byte, 1), 0) << "a read on the connection ends as at the end of input";
  EXPECT_EQ(::read(peer(late), &byte, 1), 0) << "and the client sees the end";
  // The second connection, due at 40000, is the only one still counted.
  EXPECT_EQ(places_.millisToNextDeadline(), 10000) << "a shut connection has no deadline left";
  EXPECT_TRUE(places_.full()) << "its place stays taken until its thread gives it back";
  now_ += milliseconds(10000);
  EXPECT_EQ(places_.shutDownExpired(), 1);
  EXPECT_EQ(places_.shutDownExpired(), 0);
  EXPECT_EQ(places_.millisToNextDeadline(), -1);
  latePlace.release();
  EXPECT_TRUE(latePlace.expired()) << "still known after the release";
  // One place is free again; earlyPlace still holds the other, although expired.
  EXPECT_FALSE(places_.full());
}

TEST_F(PreProtocolTest, APlaceMayOutliveItsRegistry) {
  PreProtocolPlace place;
  {
    PreProtocolConnections places(1, milliseconds(1));
    place = places.admit(connection());
  }
  // With a limit of 1 the table is full, so this release also writes to the eventfd, which the
  // place's share of the registry keeps open.
  EXPECT_NO_FATAL_FAILURE(place.release());
  EXPECT_FALSE(PreProtocolPlace().expired());
}

TEST(ThrottledLine, ReportsAtMostOnceAMinuteWithTheCountInBetween) {
  ThrottledLine line;
  EXPECT_EQ(line.add(0, 1000), 0) << "nothing happened";
  EXPECT_EQ(line.add(1, 1000), 1) << "the first event at once";
  EXPECT_EQ(line.add(3, 1010), 0);
  EXPECT_EQ(line.add(1, 1059), 0);
  // 60 seconds after the line at 1000, the 3 and 1 held back come out together.
  EXPECT_EQ(line.add(0, 1060), 4) << "a minute later, everything since";
  EXPECT_EQ(line.add(2, 1061), 0);
  // The 2 still pending plus this 1; the time lies before the last line at 1060.
  EXPECT_EQ(line.add(1, 1000), 3) << "a clock set back does not silence it";
}

}  // namespace
}  // namespace tav
