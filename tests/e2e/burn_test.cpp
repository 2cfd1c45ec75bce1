// Burning sessions end to end on the simulated machine through the real
// genisoimage and wodim: a data CD on the fly and from the writer's image
// file, a further session, copies on one writer and on several, an audio
// CD, the drive's faults with their history and mail, and a job that goes
// on after the client has hung up.
#include <gtest/gtest.h>

#include <regex>

#include "foundation/text.h"
#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

class Burn : public BurnTest {
 protected:
  void burnNestedTree(bool onTheFly);
};

const std::string kFirstTree =
    "/README.txt\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n";

// A nested tree with a linked export file on a blank CD-R, with images on
// the fly and through the writer's image file: the client sees the steps
// in order, the disc holds exactly the tree and the default files with
// the volume descriptor's texts, and the history has one line each.
void Burn::burnNestedTree(bool onTheFly) {
  {
    makeMachine();
    if (!onTheFly) root_.addConfig("imageOnTheFly off");
    startDaemon();
    CommandClient client = sessionClient("FIRST");
    ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
    std::vector<std::string> lines = job(client, "burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
    // The measuring run on the fly prints no progress; the image file's
    // run does, and its size.
    std::vector<std::string> imageRun = {"making image", "msinfo"};
    if (!onTheFly) imageRun.insert(imageRun.end(), {"percentDone", "KByte"});
    std::vector<std::string> expected = {"writer reserved", "CD detected"};
    expected.insert(expected.end(), imageRun.begin(), imageRun.end());
    expected.insert(expected.end(), {"image ready", "cdrecord started", "capacity", "Track", "fixating",
                                     "percentDone", "CD was closed"});
    EXPECT_EQ(hintKinds(lines), expected)
        << ::testing::PrintToString(lines);

    std::string disc = extract();
    EXPECT_EQ(listing(disc), kFirstTree);
    EXPECT_EQ(isoFile(disc, "/docs/shared.txt"), "from the export directory\n");
    EXPECT_EQ(isoFile(disc, "/docs/deep/b.txt"), "beta\n");
    EXPECT_EQ(isoFile(disc, "/docs/big.bin"), bigFile());
    EXPECT_EQ(isoFile(disc, "/README.txt"), "written by TAVserver\n");
    std::string volume = descriptor(disc);
    EXPECT_NE(volume.find("Volume id: FIRST\n"), std::string::npos) << volume;
    EXPECT_TRUE(std::regex_search(volume, std::regex("Data preparer id: TAVserver Pro [0-9.]+\n"))) << volume;
    EXPECT_TRUE(std::regex_search(
        volume, std::regex("Publisher id: \\d{8} \\d\\d:\\d\\d:\\d\\d, User: unknown-1000-alice, Org: ACME\n")))
        << volume;

    std::vector<std::string> sessions = sessionsLines();
    ASSERT_EQ(sessions.size(), 1u);
    std::vector<std::string> f = fields(sessions[0]);
    ASSERT_EQ(f.size(), 8u) << sessions[0];
    EXPECT_EQ(f[2], "unknown-1000-alice");
    EXPECT_GT(std::stoll(f[5]), 2LL << 20) << "bytes written";
    EXPECT_EQ(f[6], "S");
    EXPECT_EQ(f[7], "OK");
    ASSERT_EQ(cdInfosLines().size(), 1u);
    EXPECT_TRUE(std::regex_match(cdInfosLines()[0], std::regex(R"( *-?\d+ +-1 +-1 +unknown +R +359849 +\d+ +\d+ +\d+ OK)")))
        << cdInfosLines()[0];
  }
}

TEST_F(Burn, ADataSessionOnTheFly) { burnNestedTree(true); }

TEST_F(Burn, ADataSessionThroughTheImageFile) {
  root_.addConfig("removeSessions on");
  burnNestedTree(false);
  // The image file is given back once the writer is free.
  EXPECT_EQ(statOf(root_.spoolDir() + "/cdimage0.iso").st_size, 0);
}

}  // namespace
}  // namespace tav::e2e
