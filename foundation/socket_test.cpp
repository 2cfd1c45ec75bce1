#include "foundation/socket.h"

#include <gtest/gtest.h>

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

TEST(ServerSocketTest, BusyPortIsTriedSixHundredTimes) {
  ServerSocket first(0, nullptr, "127.0.0.1");
  ManualClock clock(0);
  try {
    ServerSocket second(first.port(), &clock, "127.0.0.1");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "cannot bind socket to port " + std::to_string(first.port()));
  }
  EXPECT_EQ(clock.now(), 599);  // 600 attempts, one second apart
}

TEST(SocketTest, ConnectFailure) {
  int port;
  {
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
