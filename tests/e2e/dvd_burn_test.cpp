// Writing data sessions onto DVDs end to end on the simulated machine:
// formatting of a blank DVD+RW, growisofs with genisoimage behind it, the
// client's progress lines, the disc read back and the history's kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

class DvdBurn : public BurnTest {
 protected:
  void makeDvdMachine() {
    tavsim({"create", "--speedup=1000", "dvd"});
    tavsim({"insert", "0", "DVD+RW"});
    for (const char* line : {"ejectOnReservation off", "gracetime 0", "organization ACME"}) root_.addConfig(line);
    writeFile(root_.configDir() + "/default_files/README.txt", "written by TAVserver\n");
  }
};

// With DVD support switched off a DVD medium is refused with the known
// error, after a line that names the switch.
TEST_F(DvdBurn, ADvdMediumWithoutDvdSupportNamesTheSwitch) {
  makeDvdMachine();
  root_.addConfig("DVDSupport off");
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.command("setMedium DVD+RW"),
            (std::vector<std::string>{"INFO switch on DVDSupport in the configuration to use DVD+RW media",
                                      "ERR DVD+RW support disabled!"}));
  EXPECT_EQ(client.reply("setMedium CD-R"), "OK ");
}

TEST_F(DvdBurn, ADataSessionOnABlankDvdPlusRwIsFormattedWrittenAndReadBack) {
  makeDvdMachine();
  startDaemon();
  CommandClient client = sessionClient("DVDONE");
  ASSERT_EQ(client.reply("setMedium DVD+RW"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  std::vector<std::string> kinds = hintKinds(lines);
  auto at = [&](const std::string& kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  EXPECT_TRUE(has(lines, "HINT dvd-format started")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT growisofs started"));
  EXPECT_TRUE(has(lines, "HINT fixating"));
  EXPECT_GT(count(lines, "HINT percentDone "), 0);
  EXPECT_GT(count(lines, "HINT capacity "), 0);
  EXPECT_LT(at("dvd-format"), at("growisofs"));
  EXPECT_LT(at("growisofs"), at("fixating"));
  EXPECT_FALSE(has(lines, "HINT cdrecord started"));
  // growisofs ran in the session's data directory with its mkisofs given
  // in its own environment.
  EXPECT_TRUE(daemon().waitForOutput("-use-the-force-luke=notray"));

  std::string disc = extract();
  EXPECT_EQ(listing(disc), "/README.txt\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n");
  EXPECT_EQ(isoFile(disc, "/docs/deep/b.txt"), "beta\n");
  EXPECT_EQ(isoFile(disc, "/docs/big.bin"), bigFile());
  EXPECT_NE(descriptor(disc).find("Volume id: DVDONE\n"), std::string::npos);

  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> f = fields(sessions[0]);
  ASSERT_EQ(f.size(), 8u) << sessions[0];
  EXPECT_GT(std::stoll(f[5]), 2LL << 20) << "bytes written";
  EXPECT_LT(std::stoll(f[5]), 64LL << 20) << "the session, not the disc";
  EXPECT_EQ(f[6], "SD");
  EXPECT_EQ(f[7], "OK");
}

// A verified second session merges into the first (growisofs -M): the
// verifier reads the new session, the disc shows both sessions' files.
TEST_F(DvdBurn, ASecondSessionIsMergedAndVerified) {
  makeDvdMachine();
  root_.addConfig("verify 2");
  startDaemon();
  {
    CommandClient client = sessionClient("ONE");
    ASSERT_EQ(client.reply("setMedium DVD+RW"), "OK ");
    ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"first.txt", "first\n"}, {"big.bin", bigFile()}}));
    ASSERT_EQ(job(client, "burnSession").back(), "OK cdrecord success");
  }
  tavsim({"close", "0"});  // the user puts the disc back
  CommandClient client = sessionClient("TWO");
  ASSERT_EQ(client.reply("setMedium DVD+RW"), "OK ");
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"second.txt", "second\n"}}));
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_FALSE(has(lines, "HINT dvd-format started")) << "a written disc is not formatted again";
  EXPECT_TRUE(has(lines, "HINT verifying")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(daemon().waitForOutput("\"-M\""));

  std::string disc = extract();
  std::string files = listing(disc);
  EXPECT_NE(files.find("/second.txt\n"), std::string::npos) << files;
  EXPECT_NE(files.find("/first.txt\n"), std::string::npos) << files;
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(fields(sessions[1])[6], "SD");
}

// growisofs that cannot open the drive is run again, three runs in all: two
// failed runs before a good one write the disc, three fail the job with
// the drive's name, and the history keeps the failure.
TEST_F(DvdBurn, AnUnopenableDriveIsTriedThreeTimes) {
  makeDvdMachine();
  std::string counter = root_.path() + "/runs";
  auto standIn = [&](int failures) {
    root_.writeStandIn("growisofs-dummy",
                       "#!/bin/sh\necho \"$MKISOFS $PWD\" >> " + counter + "\nif [ $(wc -l < " + counter + ") -le " +
                           std::to_string(failures) +
                           " ]; then echo ':-( unable to open64(\"/dev/scd0\",O_RDONLY): Device or resource busy' >&2;"
                           " exit 144; fi\nexec " + buildProgram("growisofs-dummy") + " \"$@\"\n");
  };
  standIn(2);
  startDaemon();
  {
    CommandClient client = sessionClient("RETRIED");
    ASSERT_EQ(client.reply("setMedium DVD+RW"), "OK ");
    ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"a.txt", "alpha\n"}}));
    std::vector<std::string> lines = job(client, "burnSession");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
    EXPECT_EQ(count(lines, "HINT growisofs started"), 3);
    std::vector<std::string> runs = test::readLines(counter);
    ASSERT_EQ(runs.size(), 3u);
    // Its mkisofs came in its own environment, and it ran in the session's
    // data directory, which its "." names.
    EXPECT_EQ(runs[0].substr(0, runs[0].find(' ')), root_.toolsDir() + "/mkisofs") << runs[0];
    EXPECT_TRUE(runs[0].ends_with("/track001")) << runs[0];
    EXPECT_NE(runs[0].find(root_.path() + "/spool/"), std::string::npos) << runs[0];
  }
  tavsim({"close", "0"});
  ::unlink(counter.c_str());
  standIn(3);
  CommandClient client = sessionClient("REFUSED");
  ASSERT_EQ(client.reply("setMedium DVD+RW"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"b.txt", "beta\n"}}));
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERR unable to open /dev/scd0") << ::testing::PrintToString(lines);
  EXPECT_EQ(test::readLines(counter).size(), 3u);
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  std::vector<std::string> f = fields(sessions[1]);
  ASSERT_GE(f.size(), 8u) << sessions[1];
  EXPECT_EQ(f[6], "SD") << sessions[1];
  EXPECT_EQ(f[7], "unable_to_open_/dev/scd0");
  EXPECT_EQ(f[5], "0") << "nothing was written";
}

}  // namespace
}  // namespace tav::e2e
