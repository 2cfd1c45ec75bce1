// Disc copies with cdrdao on a simulated machine of two CD writers: the
// master made with genisoimage goes into the drive the INFO line names,
// a blank CD-R into the other; the copy read back equals the master.
#include <gtest/gtest.h>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

class Copy : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    tavsim({"create", "--speedup=1000", "cd", "cd"});
    for (const char* line : {"ejectOnReservation off", "gracetime 0"}) root_.addConfig(line);
  }

  // A small ISO 9660 image with Rock Ridge names, bigger than a megabyte.
  std::string masterImage() {
    std::string tree = root_.path() + "/master";
    writeFile(tree + "/docs/a.txt", "alpha\n");
    writeFile(tree + "/big.bin", std::string(3 << 20, 'm'));
    std::string image = root_.path() + "/master.iso";
    test::CapturedRun run = test::runCaptured({"genisoimage", "-quiet", "-R", "-V", "MASTER", "-o", image, tree});
    EXPECT_EQ(run.status, 0) << run.err;
    return image;
  }

  // The lines of the job up to the master's INFO line; the drive it names.
  static int masterDrive(CommandClient& client, std::vector<std::string>& lines) {
    client.send("burnCopy");
    const std::string prefix = "INFO Please insert the master CD into the drive No. ";
    while (std::optional<std::string> line = client.readLine(kBurnMillis)) {
      lines.push_back(*line);
      if (line->rfind(prefix, 0) == 0) return std::stoi(line->substr(prefix.size()));
      if (line->rfind("ERR", 0) == 0) break;
    }
    ADD_FAILURE() << "no master INFO line";
    return 0;
  }
};

TEST_F(Copy, TheCopyEqualsTheMasterAndIsRecordedAsACopy) {
  std::string master = masterImage();
  root_.addConfig("cdrdao on");
  startDaemon();
  CommandClient client = enteredClient();
  ASSERT_EQ(client.reply("user 1000 alice"), "OK ");
  std::vector<std::string> lines;
  int drive = masterDrive(client, lines);
  ASSERT_TRUE(drive == 1 || drive == 2);
  EXPECT_NE(lines.back().find("(" ), std::string::npos) << lines.back();
  tavsim({"insert", std::to_string(drive - 1), "CD-ROM", "--image=" + master});
  int writer = 2 - drive;
  tavsim({"insert", std::to_string(writer), "CD-R"});
  std::vector<std::string> rest = readReply(client, kBurnMillis);
  lines.insert(lines.end(), rest.begin(), rest.end());
  ASSERT_EQ(lines.back(), "OK cdrecord success");
  EXPECT_TRUE(has(lines, "HINT cdrecord started"));
  EXPECT_GE(count(lines, "HINT Track 01: "), 1);

  std::string copy = extract(writer);
  std::string masterBytes = readFile(master);
  std::string copyBytes = readFile(copy);
  ASSERT_GE(copyBytes.size(), masterBytes.size());
  EXPECT_TRUE(copyBytes.compare(0, masterBytes.size(), masterBytes) == 0) << "the copy differs from the master";
  EXPECT_EQ(listing(copy), listing(master));

  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> row = fields(sessions[0]);
  EXPECT_NE(std::find(row.begin(), row.end(), "C"), row.end()) << sessions[0];
  EXPECT_NE(tavsim({"show", std::to_string(drive - 1)}).find("tray open"), std::string::npos) << "master tray opened";
}

TEST_F(Copy, AMissingMasterFailsWithCdrdaosErrorAndFreesBothDrives) {
  root_.addConfig("cdrdao on");
  startDaemon();
  CommandClient client = enteredClient();
  ASSERT_EQ(client.reply("user 1000 alice"), "OK ");
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::string> lines;
    int drive = masterDrive(client, lines);
    ASSERT_TRUE(drive == 1 || drive == 2);
    EXPECT_EQ(count(lines, "HINT rank"), 0) << "both drives were free again";
    tavsim({"insert", std::to_string(2 - drive), "CD-R"});
    std::vector<std::string> rest = readReply(client, kBurnMillis);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), "ERR Medium in source device is empty.") << "cdrdao's exit status counts";
    tavsim({"remove", std::to_string(2 - drive)});
  }
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  std::vector<std::string> row = fields(sessions[0]);
  EXPECT_NE(std::find(row.begin(), row.end(), "Medium_in_source_device_is_empty."), row.end()) << sessions[0];
  EXPECT_EQ(sessions[0].find("499"), std::string::npos) << "a copy has no session time of its own";
}

TEST_F(Copy, WithoutCopySupportTheJobIsRefused) {
  root_.addConfig("copySupport off");
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("burnCopy"), "ERR not supported");
}

TEST_F(Copy, WithCdrdaoOffTheJobIsRefusedBeforeAnyDriveIsTaken) {
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("burnCopy"), "ERR copies need cdrdao");
}

}  // namespace
}  // namespace tav::e2e
