// Media on the simulated machine end to end: DVD±RW blanking through
// growisofs, owner keys on a disc's preparer id deciding whether a job may
// use it, and reading a disc into a session.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"
#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

// Each test sets up a simulated drive with tavsim, inserts a medium, starts the daemon and then
// drives it through a command client, judging a job by the reply lines it sends. The fixture
// builds the disc images and offers helpers to collect and search those lines. Configuration and
// the first disc come before startDaemon; later discs are swapped in while the daemon runs. The
// limit here is in milliseconds, and readUntil applies it to each line, not to the whole job.
constexpr int kJobMillis = 60000;

class MediumTest : public SessionTest {
 protected:
  void SetUp() override {
    addAccount(root_, "alice");
    // The medium a test inserts stays in the drive when the job starts.
    root_.addConfig("ejectOnReservation off");
  }


  // A disc image of a small tree made by genisoimage, with a preparer id.
  std::string discImage(const std::string& preparer) {
    // Tree and image have fixed paths below the root, so a second call in one test writes over the
    // first image.
    std::string tree = root_.path() + "/tree";
    writeFile(tree + "/hello.txt", "hello\n");
    // 100000 bytes fill 49 blocks of 2048 bytes, so the image holds more than a single block of
    // file data.
    writeFile(tree + "/sub/data.bin", std::string(100000, 'd'));
    std::string image = root_.path() + "/disc.iso";
    std::vector<std::string> args = {"genisoimage", "-quiet", "-R", "-o", image};
    // Without a preparer the option is left out, which gives the tests a disc that has data but no
    // key.
    if (!preparer.empty()) args.insert(args.end(), {"-p", preparer});
    args.push_back(tree);
    test::CapturedRun made = test::runCaptured(args);
    EXPECT_EQ(made.status, 0) << made.err;
    return image;
  }

  // Reads until one line starts with `prefix`; all lines read.
  static std::vector<std::string> readUntil(CommandClient& client, const std::string& prefix, int millis = kJobMillis) {
    // The result may be empty or lack the prefix, because reading also stops when no line arrives
    // in time. Lines starting with "199 " are dropped before the prefix is looked at.
    std::vector<std::string> lines;
    while (std::optional<std::string> line = client.readLine(millis)) {
      if (line->rfind("199 ", 0) == 0) continue;
      lines.push_back(*line);
      if (line->rfind(prefix, 0) == 0) break;
    }
    return lines;
  }
  // Matches a whole line; replies with a variable tail need a prefix search instead.
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(MediumTest, ADvdPlusRwIsBlankedFastAndAllThroughGrowisofs) {
  tavsim({"create", "--speedup=1000", "dvd"});
  tavsim({"insert", "0", "DVD+RW", "--image=" + discImage("")});
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("setMedium DVD+RW"), "OK ");
  std::vector<std::string> lines = client.command("blank fast", kJobMillis);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT growisofs started")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT cdrecord started"));
  EXPECT_TRUE(daemon().waitForOutput("-use-the-force-luke"));
  EXPECT_TRUE(daemon().waitForOutput("/dvd+rw-mediainfo-dummy\"")) << "the medium type came from the probe";
  // An empty file system replaces the old one.
  std::string extracted = root_.path() + "/after-fast.iso";
  tavsim({"extract", "0", extracted});
  // Both the file's text and its Rock Ridge name contain "hello", so neither may survive the
  // blanking.
  EXPECT_EQ(readFile(extracted).find("hello"), std::string::npos);

  tavsim({"close", "0"});
  lines = client.command("blank all", kJobMillis);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  // Blanking all makes growisofs copy zeros over the medium, which tells it apart from the fast
  // run above.
  EXPECT_TRUE(daemon().waitForOutput("/dev/scd0=/dev/zero"));
}

TEST_F(MediumTest, ADiscOpensOnlyForTheKeyItWasWrittenWith) {
  tavsim({"create", "--speedup=1000", "cd"});
  tavsim({"insert", "0", "CD-RW", "--image=" + discImage("Key: k1, alice")});
  startDaemon({.env = {"TAVserverWaitForCDSeconds=8"}});
  CommandClient client = enteredClient();
  // The disc says k1 and the client K1: the case of a key does not matter, and the 903 line shows
  // it as the disc has it.
  EXPECT_EQ(client.reply("setAcceptKey K1"), "OK ");
  std::vector<std::string> lines = client.command("blank fast", kJobMillis);
  EXPECT_TRUE(has(lines, "903 k1")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT CD detected"));
  EXPECT_EQ(lines.back(), "OK cdrecord success");

  // The job above blanked the disc, key included, so a keyed one has to go in again.
  tavsim({"insert", "0", "CD-RW", "--image=" + discImage("Key: k1, alice")});
  EXPECT_EQ(client.reply("setAcceptKey other"), "OK ");
  // Sent without waiting for the final reply, since the refusal and the end of the job are read in
  // two steps.
  client.send("blank fast");
  lines = readUntil(client, "905 ");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "905 invalid user ID \"k1\" -> eject") << ::testing::PrintToString(lines);
  // From here the list holds only what followed the 905 line.
  lines = readUntil(client, "ERR ");
  EXPECT_EQ(lines.back(), "ERR reservation timeout") << "the wait went on";
  EXPECT_FALSE(has(lines, "HINT CD detected"));
}

TEST_F(MediumTest, BlankAndUnkeyedDiscsAreRefusedWhenTheJobSaysSo) {
  tavsim({"create", "--speedup=1000", "cd"});
  tavsim({"insert", "0", "CD-RW"});
  startDaemon({.env = {"TAVserverWaitForCDSeconds=4"}});
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("setRejectEmptyCD"), "OK ");
  client.send("blank fast");
  std::vector<std::string> lines = readUntil(client, "ERR ");
  EXPECT_TRUE(has(lines, "902 medium is blank -> eject")) << ::testing::PrintToString(lines);

  tavsim({"insert", "0", "CD-RW", "--image=" + discImage("")});
  EXPECT_EQ(client.reply("resetOptions"), "OK ");
  EXPECT_EQ(client.reply("setRejectWithoutUserID"), "OK ");
  client.send("blank fast");
  lines = readUntil(client, "ERR ");
  EXPECT_TRUE(has(lines, "904 no user ID -> eject")) << ::testing::PrintToString(lines);

  tavsim({"insert", "0", "CD-RW"});
  // Clears the refusal of discs without a user ID, which would otherwise still apply to this blank
  // disc.
  EXPECT_EQ(client.reply("resetOptions"), "OK ");
  EXPECT_EQ(client.reply("setMedium CD-RW"), "OK ");
  lines = client.command("blank fast", kJobMillis);
  EXPECT_EQ(lines.back(), "OK cdrecord success") << "a CD-RW is known as one\n" << ::testing::PrintToString(lines);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("901 ", 0) == 0; }));
}

TEST_F(MediumTest, ReadImageReadsTheDiscIntoTheSession) {
  tavsim({"create", "--speedup=1000", "cd"});
  std::string image = discImage("");
  tavsim({"insert", "0", "CD-R", "--image=" + image});
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  std::vector<std::string> lines = client.command("readImage", kJobMillis);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK readcd success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT readcd started"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("HINT percentDone ", 0) == 0; }));
  std::string read = readFile(sessionDir("alice-s1") + "/track001.iso");
  std::string original = readFile(image);
  ASSERT_FALSE(read.empty());
  // The copy may be shorter than the image but not longer or different: substr stops at the
  // image's end, so extra bytes would make the two unequal.
  EXPECT_EQ(read, original.substr(0, read.size()));
  // Up to 150 blocks, 307200 bytes, may be absent at the end, the padding genisoimage adds by
  // default. For an image of 700000 bytes the copy needs at least 392800.
  EXPECT_GE(read.size() + 2048 * 150, original.size()) << "the file system's blocks, padding aside";
}

}  // namespace
}  // namespace tav::e2e
