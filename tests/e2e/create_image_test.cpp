// createImage end to end: the session's image streamed to the client as
// numbered sector lines with their raw bytes, placeholders announced with
// their sectors skipped, and the transfer limit.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

class CreateImage : public BurnTest {
 protected:
  struct Received {
    std::string image;             // the sectors, placeholders as zeros
    std::vector<std::string> lines;  // every line but the 701 ones
    int sectorLines = 0;
  };

  // Reads the reply of createImage, putting the image together as a
  // client does; a sector line whose number is not the next one fails.
  static Received receive(CommandClient& client) {
    Received got;
    long long skipped = 0;
    while (std::optional<std::string> line = client.readLine(kBurnMillis)) {
      std::smatch match;
      if (std::regex_match(*line, match, std::regex(R"(701 sector (\d+))"))) {
        ++got.sectorLines;
        EXPECT_EQ(std::stoll(match[1]), static_cast<long long>(got.image.size() / 2048) + 1);
        got.image += client.readBytes(2048);
        continue;
      }
      got.lines.push_back(*line);
      if (std::regex_match(*line, match, std::regex(R"(702 (\d+) .*)"))) {
        long long size = std::stoll(match[1]);
        skipped = 1 + (size - 1) / 2048;
        got.image += std::string(static_cast<size_t>(skipped) * 2048, '\0');
      }
      if (isFinalReply(*line)) break;
    }
    return got;
  }
};

TEST_F(CreateImage, TheImageComesSectorBySectorWithAPlaceholder) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("IMAGE");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  ASSERT_EQ(client.reply("putDummy docs/supplied.bin 5000 644 1000000000 supplied.bin"), "OK dummy created");
  client.send("createImage");
  Received got = receive(client);
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(got.lines.back(), "OK cdrecord success") << ::testing::PrintToString(got.lines);
  std::vector<std::string> steps;
  for (const std::string& line : got.lines)
    if (line.rfind("HINT percentDone", 0) != 0) steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{"INFO job 1", "HINT writer reserved", "HINT CD detected",
                                             "HINT making image", "702 5000 supplied.bin", "OK cdrecord success"}));
  EXPECT_GT(got.sectorLines, 1024);

  std::string image = root_.path() + "/received.iso";
  writeFile(image, got.image);
  EXPECT_EQ(listing(image),
            "/README.txt\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n"
            "/docs/supplied.bin\n");
  EXPECT_EQ(isoFile(image, "/docs/big.bin"), bigFile());
  EXPECT_NE(descriptor(image).find("Volume id: IMAGE\n"), std::string::npos);
  // The session is closed and gone; no writer was needed.
  EXPECT_EQ(client.reply("createImage"), "ERR no open session");
  EXPECT_NE(tavsim({"show", "0"}).find("blocks, blank"), std::string::npos);
}

TEST_F(CreateImage, TheTransferLimitStopsTheImage) {
  makeMachine();
  root_.addConfig("transferLimitMB 1");
  startDaemon();
  CommandClient client = sessionClient("IMAGE");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  client.send("createImage");
  Received got = receive(client);
  EXPECT_EQ(got.sectorLines, 512);
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(got.lines.back(),
            "ERR The transfer of image files is currently limited by the owner of the server to 1 MB!");
  EXPECT_EQ(client.reply("noop"), "OK ");
}

// mkisofs ignores a start-up file uploaded into the session, and a failed
// mkisofs ends the image with an error, never with success.
TEST_F(CreateImage, AnUploadedStartFileChangesNothingAndAFailureIsAnError) {
  makeMachine();
  root_.addConfig("mkisofsArgs -disable-deep-relocation");
  startDaemon();
  CommandClient client = sessionClient("IMAGE");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{".mkisofsrc", "PUBL=evil\nPREP=evil\n"}, {"a.txt", "alpha\n"}}));
  client.send("createImage");
  Received got = receive(client);
  ASSERT_EQ(got.lines.back(), "OK cdrecord success");
  std::string image = root_.path() + "/received.iso";
  writeFile(image, got.image);
  std::string volume = descriptor(image);
  EXPECT_EQ(volume.find("evil"), std::string::npos) << volume;
  EXPECT_NE(volume.find("Org: ACME"), std::string::npos) << volume;

  // A boot image that is not there: genisoimage gives up.
  ASSERT_EQ(client.reply("newSession BROKEN"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"a.txt", "alpha\n"}}));
  ASSERT_EQ(client.reply("setBootImage missing.img"), "OK ");
  client.send("createImage");
  got = receive(client);
  EXPECT_EQ(got.lines.back(), "ERR can't make CD-image") << ::testing::PrintToString(got.lines);
  EXPECT_EQ(client.reply("noop"), "OK ");
}

}  // namespace
}  // namespace tav::e2e
