// A client that stops reading in the middle of a long answer: once the
// daemon's writes have made no progress for the write time-out, the
// connection ends as if the client had gone, its tool is stopped and its
// session place is free for the next user.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

constexpr int kStallMillis = 2000;

class StalledReader : public BurnTest {};

TEST_F(StalledReader, ThreeStalledImagesFreeTheirSessionsOnceTheWritesTimeOut) {
  makeMachine();
  DaemonSettings settings;
  settings.env.push_back("TAVserverWriteTimeoutMillis=" + std::to_string(kStallMillis));
  startDaemon(settings);
  int threads = daemon().threadCount();
  int children = daemon().childCount();
  // Larger than what the socket buffers and the image pipe hold together.
  const std::string big(12 << 20, 'x');
  std::vector<std::unique_ptr<CommandClient>> readers;
  for (int i = 0; i < 3; ++i) {
    auto client = std::make_unique<CommandClient>(daemon().port());
    client->setReceiveBuffer(64 << 10);
    client->enter();
    ASSERT_EQ(client->reply("user 1000 alice"), "OK ");
    ASSERT_EQ(client->reply("newSession STALL" + std::to_string(i)), "OK ");
    ASSERT_NO_FATAL_FAILURE(putFiles(*client, {{"big.bin", big}}));
    client->send("createImage");
    // The image has begun; from here on the client reads nothing.
    ASSERT_EQ(client->readLine(kBurnMillis), "INFO job " + std::to_string(i + 1));
    ASSERT_EQ(client->readLine(kBurnMillis), "HINT writer reserved");
    readers.push_back(std::move(client));
  }
  EXPECT_GT(daemon().childCount(), children) << "the image tools run";

  CommandClient fourth = enteredClient();
  ASSERT_EQ(fourth.reply("user 1000 bob"), "OK ");
  fourth.send("newSession NEXT");
  EXPECT_EQ(fourth.readLine(), "HINT rank 1");
  std::string answer = "(nothing)";
  while (std::optional<std::string> line = fourth.readLine(30000)) {
    if (line->starts_with("HINT")) continue;
    answer = *line;
    break;
  }
  EXPECT_EQ(answer, "OK ") << "a stalled reader still holds its session";
  EXPECT_EQ(fourth.reply("quit"), "OK ");

  // Every stalled client's connection ends on the daemon's side (reading
  // them before would unblock the ones that have not timed out yet).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto stalls = [&] {
    std::string output = daemon().output();
    int count = 0;
    for (size_t at = output.find("no progress for 2 seconds"); at != std::string::npos;
         at = output.find("no progress for 2 seconds", at + 1))
      ++count;
    return count;
  };
  while (stalls() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stalls(), 3) << "each stalled reader is logged";
  for (auto& reader : readers) EXPECT_TRUE(reader->closedByServer(20000));
  readers.clear();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((daemon().threadCount() > threads || daemon().childCount() > children) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(daemon().childCount(), children) << "an image tool outlived its connection";
  EXPECT_LE(daemon().threadCount(), threads);
}

}  // namespace
}  // namespace tav::e2e
