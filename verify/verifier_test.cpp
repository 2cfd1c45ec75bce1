// The two verifier programs: the real one refuses what a caller must not
// make a set-user-id program open, the simulation variant verifies and
// reads the preparer id of a simulated drive's medium.
#include "verify/verifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sim/test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav::verify {
namespace {

using test::CapturedRun;

// Runs the built program once per case and expects nothing on standard output. The cases also fix
// the order of the checks: a bad number or an unknown first argument is reported although
// "/dev/null" would be refused as well.
TEST(TAVverify, RefusesHostileArguments) {
  test::TempDir spool("tav-spool");
  test::writeFile(spool / "s/track001/a", "a");
  std::string track = spool / "s/track001";
  // The paths fail at different stages: "/etc/passwd" by its text, "/dev/../etc/passwd" once
  // resolved, and "/dev/null" only after opening, by its type. Status 2 is kept for a wrong
  // command line.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"maxSpeed=8", track, "/etc/passwd"}, 1, "TAVverify: /etc/passwd is not an absolute path below /dev\n"},
      {{"maxSpeed=8", track, "/dev/../etc/passwd"}, 1, "TAVverify: /dev/../etc/passwd leads outside /dev\n"},
      {{"maxSpeed=8", track, "/dev/null"}, 1, "TAVverify: /dev/null is not a block or SCSI generic device\n"},
      {{"maxSpeed=8", track, "/dev/no-such-drive"}, 1,
       "TAVverify: cannot open /dev/no-such-drive: No such file or directory\n"},
      {{"maxSpeed=-1", track, "/dev/null"}, 1, "TAVverify: the speed must be a decimal number\n"},
      {{"-readISOHeader", "16; rm", "/dev/null"}, 1, "TAVverify: the session start must be a decimal number\n"},
      {{"speed=8", track, "/dev/null"}, 2, "TAVverify: unexpected argument speed=8\n"},
      {{"maxSpeed=8", track}, 2, "TAVverify: three arguments are needed\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {test::buildProgram("TAVverify")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CapturedRun run = test::runCaptured(args, {"SPOOLDIR=" + spool.path()});
    EXPECT_EQ(run.status, c.status) << c.args[2];
    // Compares the first line only, so text after it does not matter. Without a newline, npos + 1
    // wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST(TAVverify, AcceptsOnlyACancelFileOfItsOwnUser) {
  test::TempDir dir("tav-cancel");
  EXPECT_FALSE(cancelFileFound(dir / "none"));
  test::writeFile(dir / "mine", "");
  EXPECT_TRUE(cancelFileFound(dir / "mine"));
  ::symlink((dir / "mine").c_str(), (dir / "link").c_str());
  // The target is the file accepted just above, so being a link is the only ground for refusal.
  EXPECT_FALSE(cancelFileFound(dir / "link")) << "a link may name anyone's file";
  test::makeDirectories(dir / "directory");
  EXPECT_FALSE(cancelFileFound(dir / "directory"));
  // Root would own this file, so the check means something only for another user.
  if (::getuid() != 0) {
    EXPECT_FALSE(cancelFileFound("/etc/passwd")) << "root's file";
  }
}

// Builds a small session, makes an image of it and inserts that into a simulated drive. Each test
// gets a fresh fixture, so one may change the track or remove the medium without touching the
// others.
class DummyVerifier : public ::testing::Test {
 protected:
  DummyVerifier() {
    test::writeFile(track_ + "/docs/one.txt", "one\n");
    // 70000 bytes are 34 full sectors and 368 bytes, so the last sector is partly padding.
    test::writeFile(track_ + "/two.bin", std::string(70000, 'b'));
    // -R writes the Rock Ridge names, which keep the lower case of the session's files; -p sets
    // the preparer id that a later test reads back.
    CapturedRun made = test::runCaptured(
        {"genisoimage", "-quiet", "-R", "-p", "Key: k1, owner", "-o", machine_.scratch("iso") + "/disc.iso", track_});
    EXPECT_EQ(made.status, 0) << made.err;
    machine_.tavsim({"insert", "1", "DVD+R", "--image=" + machine_.scratch("iso") + "/disc.iso"});
  }

  CapturedRun run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {test::buildProgram("TAVverify-dummy")};
    all.insert(all.end(), args.begin(), args.end());
    return test::runCaptured(all, {"SPOOLDIR=" + spool_.path(), "TAVSIM_DIR=" + machine_.dir()});
  }

  sim::testing::TempMachine machine_;
  test::TempDir spool_{"tav-spool"};
  // Built from spool_, so it has to be declared after it.
  std::string track_ = spool_ / "session/track001";
};

TEST_F(DummyVerifier, VerifiesTheSimulatedMediumAgainstTheSession) {
  CapturedRun run = this->run({"maxSpeed=8", track_, "/dev/scd1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Both files together have 70004 bytes, so the megabyte figure stays 0.
  EXPECT_EQ(run.out, "0 MB, 1\n0 MB, 2\n");

  // Same length, with only the first byte changed, so it is the content that must give the
  // difference away, at byte 0. The image still holds the old text.
  test::writeFile(track_ + "/docs/one.txt", "One\n");
  run = this->run({"maxSpeed=8", track_, "/dev/scd1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("error: docs/one.txt: differs at byte 0\n"), std::string::npos) << run.out;
}

TEST_F(DummyVerifier, ReadsThePreparerId) {
  CapturedRun run = this->run({"-readISOHeader", "0", "/dev/scd1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The field is 128 bytes wide on the disc, so an exact match also shows that the padding was
  // removed.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "preparer ID = Key: k1, owner\n");
  // Only the 16 characters of the label are compared, as the number depends on the image made.
  EXPECT_EQ(run.out.substr(run.out.find('\n') + 1, 16), "volume blocks = ");
}

TEST_F(DummyVerifier, RefusesATrackOutsideTheSpoolAndAMissingMedium) {
  test::TempDir elsewhere("tav-elsewhere");
  test::writeFile(elsewhere / "secret", "x");
  CapturedRun run = this->run({"maxSpeed=8", elsewhere / "secret", "/dev/scd1"});
  EXPECT_EQ(run.status, 1);
  // Status 1 also stands for a found difference, so the message is needed to show that the track
  // was refused.
  EXPECT_NE(run.err.find("is not inside the spool directory"), std::string::npos) << run.err;
  run = this->run({"maxSpeed=8", spool_.path() + "/../" + elsewhere.path().substr(1) + "/secret", "/dev/scd1"});
  EXPECT_EQ(run.status, 1) << "a way out through .. is found on the resolved path";
  machine_.tavsim({"remove", "1"});
  run = this->run({"-readISOHeader", "0", "/dev/scd1"});
  EXPECT_EQ(run.status, 1);
  // Compares the whole of standard error: a missing medium gives one plain line and no usage text.
  EXPECT_EQ(run.err, "TAVverify-dummy: No medium found\n");
}

}  // namespace
}  // namespace tav::verify
