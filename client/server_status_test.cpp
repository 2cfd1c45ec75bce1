/*
 * Checks status parsing, the count of jobs ahead, the choice of server and the parsing of
 * addresses, all without a network. The helpers page and writer build JSON text, so the ranking
 * tests pass through parseStatus instead of filling the structures by hand.
 */
#include "client/server_status.h"

#include <gtest/gtest.h>

#include "tests/support/thrown_message.h"

namespace tav::client {
namespace {

// Takes writer objects already joined by commas. The store and history are filler that parseStatus
// keeps in json without looking at them.
std::string page(const std::string& writers) {
  return R"({"server": "TAVserver Pro 1.0.0", "openConnections": 1, "maxOpenConnections": 10, "writers": [)" +
         writers + R"(], "store": null, "history": []})";
}

// Leaves to the test what the ranking depends on and fixes the rest. The media text goes in
// unescaped, so it must not contain quotes.
std::string writer(int number, const char* media, int stateCode, int queue) {
  return R"({"number": )" + std::to_string(number) + R"(, "description": "W", "media": ")" + media +
         R"(", "state": "x", "stateCode": )" + std::to_string(stateCode) +
         R"(, "percentage": 0, "medium": "", "reservedBy": "", "queueLength": )" + std::to_string(queue) + "}";
}

TEST(ParseStatus, ReadsTheWriters) {
  ServerStatus status = parseStatus({}, page(writer(1, "CD-R, CD-RW", 4, 2)));
  ASSERT_EQ(status.writers.size(), 1u);
  EXPECT_EQ(status.writers[0].media, "CD-R, CD-RW");
  EXPECT_EQ(status.writers[0].stateCode, 4);
  EXPECT_EQ(status.writers[0].queueLength, 2);
  EXPECT_EQ(status.json["server"], "TAVserver Pro 1.0.0");
}

TEST(ParseStatus, RefusesAPageThatIsNoStatus) {
  // Only the beginning is compared, since the rest is the JSON library's wording; rfind from
  // position 0 gives 0 only for a prefix.
  EXPECT_EQ(TAV_THROWN_MESSAGE(parseStatus(parseEndpoint("s:1"), "<html>")).rfind("s:1 sent an unreadable status: ", 0),
            0u);
}

TEST(JobsAhead, CountsOnTheWritersThatTakeTheMedium) {
  // The writers have 2, 1 and 1 ahead: the second is free with one job queued, the third busy with
  // an empty queue.
  ServerStatus status = parseStatus({}, page(writer(1, "CD-R, CD-RW", 4, 2) + "," +
                                             writer(2, "CD-R, CD-RW, DVD-R, DVD+R", 0, 1) + "," +
                                             writer(3, "CD-R, CD-RW, DVD-R", 4, 0)));
  EXPECT_EQ(jobsAhead(status, "CD-R"), 1);
  EXPECT_EQ(jobsAhead(status, "DVD-R"), 1);
  EXPECT_EQ(jobsAhead(status, "DVD+R"), 1);
  // "DVD-R" is no DVD-RW writer.
  EXPECT_EQ(jobsAhead(status, "DVD-RW"), -1);
}

TEST(SoonestServer, TakesTheIdleOneAndTheFirstOfEquals) {
  std::vector<ServerStatus> servers = {parseStatus({}, page(writer(1, "CD-R", 4, 1))),
                                       parseStatus({}, page(writer(1, "CD-R", 0, 0))),
                                       parseStatus({}, page(writer(1, "CD-R", 0, 0)))};
  // The counts are 1, 0 and 0, so index 1 wins over the equal index 2.
  EXPECT_EQ(soonestServer(servers, "CD-R"), 1);
  EXPECT_EQ(soonestServer(servers, "DVD+R"), -1);
}

TEST(ParseEndpoint, ReadsHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  // Without a port 12411 applies. Brackets keep the colons of an IPv6 address apart from the one
  // before the port.
  const Case cases[] = {{"a", "a", 12411}, {"a:99", "a", 99}, {"[::1]:7", "::1", 7}, {"[::1]", "::1", 12411}};
  for (const Case& c : cases) {
    Endpoint e = parseEndpoint(c.text);
    EXPECT_EQ(e.host, c.host) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
  }
  // The brackets come back in text, so its result can be parsed again.
  EXPECT_EQ(parseEndpoint("[::1]:7").text(), "[::1]:7");
  for (const char* bad : {"", ":5", "a:", "a:0", "a:70000", "a:x", "[::1"})
    EXPECT_EQ(TAV_THROWN_MESSAGE(parseEndpoint(bad)), std::string("invalid server address <") + bad + ">") << bad;
}

}  // namespace
}  // namespace tav::client
