#include "foundation/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/clock.h"
#include "foundation/exception.h"

namespace tav {
namespace {

TEST(SocketTest, AcceptReadWriteAndPeerName) {
  ServerSocket server(0, nullptr, "127.0.0.1");
  ASSERT_GT(server.port(), 0);
  std::thread client([&] {
    Socket s("127.0.0.1", server.port());
    // The accepted side stays open until after the join, so this socket's close drains for its
    // full limit: one second here rather than the default ten.
    s.setDrainSeconds(1);
    s.write("hello\n", 6);
    std::string line;
    s.inputStream().readLine(line, 100);
    EXPECT_EQ(line, "back");
  });
  std::unique_ptr<Socket> peer = server.accept();
  peer->setDrainSeconds(1);
  EXPECT_EQ(peer->peerName(), "127.0.0.1");
  peer->setKeepAlive(true);
  peer->setLinger(true, 5);
  std::string line;
  ASSERT_TRUE(peer->inputStream().readLine(line, 100));
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(peer->write("back\n", 5), 5);
  client.join();
}

// A peer that stops reading: the write gives up once the peer has taken
// nothing for the write time-out; the connection is then over for the
// reader too, and later writes fail at once.
TEST(SocketTest, AWriteThatMakesNoProgressGivesTheConnectionUp) {
  ServerSocket server(0, nullptr, "127.0.0.1");
  Socket client("127.0.0.1", server.port());
  client.setDrainSeconds(1);
  std::unique_ptr<Socket> peer = server.accept();
  peer->setDrainSeconds(1);
  peer->setWriteTimeout(200);
  std::string big(64 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  long written = peer->write(big.data(), big.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<long>(big.size()));
  EXPECT_TRUE(peer->stalled());
  EXPECT_EQ(peer->inputStream().read(), -1) << "the reader meets the end of its input";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(peer->write("x", 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "without a wait";
}

// A peer that keeps sending a byte now and then must not keep the close
// draining: the drain time is one limit for the whole close.
TEST(SocketTest, ATricklingPeerCannotProlongTheDrain) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto socket = std::make_unique<Socket>(fds[0]);
  socket->setDrainSeconds(1);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // Forty bytes 100 ms apart last about four seconds, well past the one-second drain and the 2.5
    // seconds allowed below.
    for (int i = 0; i < 40 && !stop; ++i) {
      if (::write(fds[1], "x", 1) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto start = std::chrono::steady_clock::now();
  socket.reset();
  auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  trickle.join();
  ::close(fds[1]);
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the trickle went on for four seconds";
}

TEST(ServerSocketTest, BusyPortIsTriedSixHundredTimes) {
  ServerSocket first(0, nullptr, "127.0.0.1");
  ManualClock clock(0);
  try {
    ServerSocket second(first.port(), &clock, "127.0.0.1");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "cannot bind socket to port " + std::to_string(first.port()));
  }
  // The last failed attempt throws before it sleeps, which leaves 599 waits.
  EXPECT_EQ(clock.now(), 599);  // 600 attempts, one second apart
}

TEST(SocketTest, ConnectFailure) {
  int port;
  {
    // The inner scope closes the listener, leaving a port number on which nothing listens.
    ServerSocket s(0, nullptr, "127.0.0.1");
    port = s.port();
  }
  try {
    Socket s("127.0.0.1", port);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Socket: cannot connect");
  }
}

}  // namespace
}  // namespace tav
