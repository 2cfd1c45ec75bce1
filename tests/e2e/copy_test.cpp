// Disc copies on a simulated machine: the master made with genisoimage
// goes into the drive the INFO line names, a blank disc into the other;
// the copy read back equals the master. cdrdao or cdrecord copies a CD
// (two CD writers, or a writer and a reader), growisofs a DVD.
#include <gtest/gtest.h>

#include <functional>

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

  // A client named alice with the daemon started.
  CommandClient aliceClient() {
    startDaemon();
    CommandClient client = enteredClient();
    EXPECT_EQ(client.reply("user 1000 alice"), "OK ");
    return client;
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

  // On a machine of two drives: the master (`medium` with its image) into
  // the drive the INFO line names, `blank` into the other; every line of
  // the job. `writer` becomes the writer's simulated drive.
  std::vector<std::string> copyJob(CommandClient& client, const std::string& master, const std::string& medium,
                                   const std::string& blank, int& writer) {
    std::vector<std::string> lines;
    int drive = masterDrive(client, lines);
    EXPECT_TRUE(drive == 1 || drive == 2);
    writer = 2 - drive;
    tavsim({"insert", std::to_string(drive - 1), medium, "--image=" + master});
    tavsim({"insert", std::to_string(writer), blank});
    std::vector<std::string> rest = readReply(client, kBurnMillis);
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  }

  // The disc in the drive holds the master's bytes from its start.
  void expectCopyOf(const std::string& master, const std::string& disc) {
    std::string masterBytes = readFile(master);
    std::string copyBytes = readFile(disc);
    ASSERT_GE(copyBytes.size(), masterBytes.size());
    EXPECT_TRUE(copyBytes.compare(0, masterBytes.size(), masterBytes) == 0) << "the copy differs from the master";
  }

  // One history row, of the kind; the master's tray open at the end.
  void expectOneRow(const std::string& kind, int masterDrive) {
    std::vector<std::string> sessions = sessionsLines();
    ASSERT_EQ(sessions.size(), 1u);
    std::vector<std::string> row = fields(sessions[0]);
    EXPECT_NE(std::find(row.begin(), row.end(), kind), row.end()) << sessions[0];
    EXPECT_NE(tavsim({"show", std::to_string(masterDrive)}).find("tray open"), std::string::npos)
        << "master tray opened";
  }

  // Two jobs without a master, a `blank` in the writer: each ends with the
  // error `expected` gives for the master's simulated drive, and the
  // second finds both drives free again.
  void failTwiceWithoutMaster(CommandClient& client, const std::function<std::string(int)>& expected,
                              const std::string& blank = "CD-R") {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::string> lines;
      int drive = masterDrive(client, lines);
      ASSERT_TRUE(drive == 1 || drive == 2);
      EXPECT_EQ(count(lines, "HINT rank"), 0) << "both drives were free again";
      tavsim({"insert", std::to_string(2 - drive), blank});
      std::vector<std::string> rest = readReply(client, kBurnMillis);
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.back(), expected(drive - 1));
      tavsim({"remove", std::to_string(2 - drive)});
    }
    EXPECT_EQ(sessionsLines().size(), 2u);
  }
};

TEST_F(Copy, TheCopyEqualsTheMasterAndIsRecordedAsACopy) {
  std::string master = masterImage();
  root_.addConfig("cdrdao on");
  CommandClient client = aliceClient();
  int writer = 0;
  std::vector<std::string> lines = copyJob(client, master, "CD-ROM", "CD-R", writer);
  ASSERT_EQ(lines.back(), "OK cdrecord success");
  EXPECT_TRUE(has(lines, "HINT cdrecord started"));
  EXPECT_GE(count(lines, "HINT Track 01: "), 1);
  expectCopyOf(master, extract(writer));
  EXPECT_EQ(listing(extract(writer)), listing(master));
  expectOneRow("C", 1 - writer);
}

TEST_F(Copy, AMissingMasterFailsWithCdrdaosErrorAndFreesBothDrives) {
  root_.addConfig("cdrdao on");
  CommandClient client = aliceClient();
  failTwiceWithoutMaster(client, [](int) { return "ERR Medium in source device is empty."; });
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_FALSE(sessions.empty());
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

TEST_F(Copy, WithoutCdrdaoCdrecordReadsTheMasterFromTheReader) {
  tavsim({"create", "--speedup=1000", "cd", "rom"});
  std::string master = masterImage();
  root_.addConfig("verify on");
  CommandClient client = aliceClient();
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  std::vector<std::string> lines;
  masterDrive(client, lines);
  ASSERT_FALSE(lines.empty());
  ASSERT_NE(lines.back().find("CD-ROM SIM-52"), std::string::npos) << "the reader holds the master";
  tavsim({"insert", "1", "CD-ROM", "--image=" + master});
  tavsim({"insert", "0", "CD-R"});
  std::vector<std::string> rest = readReply(client, kBurnMillis);
  lines.insert(lines.end(), rest.begin(), rest.end());
  ASSERT_EQ(lines.back(), "OK cdrecord success");
  EXPECT_TRUE(has(lines, "HINT cdrecord started"));
  EXPECT_GE(count(lines, "HINT Track 01: "), 1);
  EXPECT_GE(count(lines, "HINT percentDone"), 1);
  EXPECT_TRUE(has(lines, "HINT CD was closed"));
  EXPECT_EQ(count(lines, "HINT verifying"), 0) << "a copy has no session to verify against";
  expectCopyOf(master, extract(0));
  expectOneRow("C", 1);
  EXPECT_NE(daemon().output().find("L3 a copy is not verified"), std::string::npos);
}

TEST_F(Copy, TwoCopiesWithCdrecordAreNumbered) {
  std::string master = masterImage();
  CommandClient client = aliceClient();
  ASSERT_EQ(client.reply("setCopies 2"), "OK ");
  std::vector<std::string> lines;
  int drive = masterDrive(client, lines);
  ASSERT_TRUE(drive == 1 || drive == 2);
  int writer = 2 - drive;
  tavsim({"insert", std::to_string(drive - 1), "CD-ROM", "--image=" + master});
  tavsim({"insert", std::to_string(writer), "CD-R"});
  std::optional<std::string> line;
  while ((line = client.readLine(kBurnMillis)) && line->rfind("101 ", 0) != 0 && line->rfind("ERR", 0) != 0) {
  }
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(*line, "101 cdrecord success (copy 1)");
  expectCopyOf(master, extract(writer));
  tavsim({"insert", std::to_string(writer), "CD-R"});
  std::vector<std::string> rest = readReply(client, kBurnMillis);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "OK cdrecord success");
  EXPECT_TRUE(has(rest, "101 cdrecord success (copy 2)"));
  expectCopyOf(master, extract(writer));
  EXPECT_EQ(sessionsLines().size(), 2u);
}

TEST_F(Copy, AMissingMasterFailsWithWodimsMessageAndFreesBothDrives) {
  CommandClient client = aliceClient();
  failTwiceWithoutMaster(client, [](int master) {
    return "ERR No medium found. Cannot open '/dev/scd" + std::to_string(master) + "'.";
  });
}

TEST_F(Copy, ADvdCopyIsWrittenByGrowisofsFromTheMasterDrive) {
  tavsim({"create", "--speedup=1000", "dvd", "dvd"});
  std::string master = masterImage();
  CommandClient client = aliceClient();
  int writer = 0;
  std::vector<std::string> lines = copyJob(client, master, "DVD+R", "DVD+RW", writer);
  ASSERT_EQ(lines.back(), "OK cdrecord success");
  EXPECT_TRUE(has(lines, "HINT growisofs started"));
  EXPECT_EQ(count(lines, "HINT cdrecord started"), 0);
  expectCopyOf(master, extract(writer));
  expectOneRow("CD", 1 - writer);
}

TEST_F(Copy, ADvdCopyWithoutAMasterNamesTheMasterDrive) {
  tavsim({"create", "--speedup=1000", "dvd", "dvd"});
  CommandClient client = aliceClient();
  failTwiceWithoutMaster(
      client, [](int master) { return "ERR unable to open /dev/scd" + std::to_string(master); }, "DVD+RW");
  for (const std::string& line : sessionsLines()) {
    std::vector<std::string> row = fields(line);
    EXPECT_NE(std::find(row.begin(), row.end(), "CD"), row.end()) << line;
  }
}

}  // namespace
}  // namespace tav::e2e
