// Verification through the engine with the simulation's verifier on a
// simulated drive: a disc that genisoimage made from the session passes,
// a changed session gives one error per difference and fails the job.
#include "engine/readback/verification.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "engine/jobs/fake_job_client.h"
#include "sim/test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using testing::errorOf;
using testing::FakeJobClient;
using testing::StandInCdrecord;

// Each test starts from a disc image made from a two-file session and put into a simulated drive,
// with test programs in place of cdrecord and readcd. Files that a test changes after SetUp
// therefore differ from the disc, which is how the failing case is built.
class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SPOOLDIR", spool_.path().c_str(), 1);
    test::writeFile(track_ + "/notes.txt", "notes\n");
    test::writeFile(track_ + "/data/big.bin", std::string(3 * 1024 * 1024, 'b'));
    std::string image = machine_.scratch("iso") + "/disc.iso";
    // The image is taken here, so the session's files must already exist. -R adds Rock Ridge
    // entries, which keep names such as notes.txt as they are.
    test::CapturedRun made = test::runCaptured({"genisoimage", "-quiet", "-R", "-o", image, track_});
    ASSERT_EQ(made.status, 0) << made.err;
    machine_.tavsim({"insert", "1", "DVD+R", "--image=" + image});

    cdrecord_.answer("inq", StandInCdrecord::discPresent());
    cdrecord_.write("readcd", "#!/bin/sh\nexit 0\n");
    ::chmod((cdrecord_.dir() + "/readcd").c_str(), 0755);
    settings_.cdrecordPath = cdrecord_.path();
    settings_.readcdPath = cdrecord_.dir() + "/readcd";
    settings_.verifyPath = test::buildProgram("TAVverify-dummy");
    settings_.simulation = true;
    settings_.ejectOnDone = false;
    WriterRecord writer;
    writer.deviceArgument = "0,1,0";
    writer.rawDevice = "/dev/scd1";
    writer.speeds[static_cast<size_t>(DriveMedium::kCd)] = 40;
    writer.speeds[static_cast<size_t>(DriveMedium::kCdR)] = 40;
    settings_.writers = {writer};
  }
  // The environment belongs to the whole process, so the variable must not reach later tests.
  void TearDown() override { ::unsetenv("SPOOLDIR"); }

  // By default half of what the disc holds counts as written by this job.
  std::string verifyDisc(int blocksWritten = 1024) {
    auto engine = std::make_shared<WriterEngine>(settings_, table_, clock_);
    Job job(engine, client_);
    Reservation reservation(job, job.queueNumber());
    // Written blocks are the current count less the remaining one: by default 1024 - 0 = 1024
    // blocks, which is 2 MB at 2048 bytes each.
    reservation.entry().medium.blocksCurrent = 1024;
    reservation.entry().medium.blocksRemaining = 1024 - blocksWritten;
    // False tells verify that the tray has been reloaded already; verify must set it back to true,
    // which is checked below.
    bool reload = false;
    std::string error = errorOf([&] { verify(reservation, track_, reload); });
    EXPECT_TRUE(reload) << "the next verification reloads again";
    return error;
  }

  sim::testing::TempMachine machine_;
  test::TempDir spool_{"tav-spool"};
  // Built from spool_, which must stay declared before it.
  std::string track_ = spool_ / "alice-s1/track001";
  StandInCdrecord cdrecord_;
  EngineSettings settings_;
  // The engine keeps references to the table and the clock, so both must outlive it; verifyDisc
  // makes its engine locally.
  WriterTable table_;
  ManualClock clock_{1766284800};
  FakeJobClient client_;
};

TEST_F(Verification, TheDiscOfTheSessionPasses) {
  EXPECT_EQ(verifyDisc(), "");
  // With 2 MB counted as written, 1 MB gives 50 percent and 2 MB gives 100; the third MB stays at
  // 100 instead of showing 150.
  EXPECT_EQ(client_.lines,
            (std::vector<std::string>{"HINT verifying", "TAVverify 0 MB, 1", "HINT percentDone 0", "TAVverify 1 MB, 1",
                                      "HINT percentDone 50", "TAVverify 2 MB, 1", "HINT percentDone 100",
                                      "TAVverify 3 MB, 1", "HINT percentDone 100", "TAVverify 3 MB, 2",
                                      "HINT percentDone 100"}));
  EXPECT_EQ(cdrecord_.calls().find("-load"), std::string::npos) << "growisofs had reloaded the tray";
}

// A run whose figures count nothing as written (a DVD written from an
// image file reports no size) still verifies; it only shows no percentage.
TEST_F(Verification, NothingCountedAsWrittenGivesNoPercentage) {
  EXPECT_EQ(verifyDisc(0), "");
  for (const std::string& line : client_.lines) EXPECT_EQ(line.find("percentDone"), std::string::npos) << line;
  // The last line is the verifier's own, so the run did reach its end.
  EXPECT_EQ(client_.lines.back(), "TAVverify 3 MB, 2");
}

TEST_F(Verification, EveryDifferenceIsAnErrorAndTheJobFails) {
  // The length is unchanged, so only the byte at offset 0 differs.
  test::writeFile(track_ + "/notes.txt", "Notes\n");
  // Made after the image, so the disc lacks it.
  test::writeFile(track_ + "/later.txt", "x");
  EXPECT_EQ(verifyDisc(), "2 verify errors");
  std::vector<std::string> errors;
  for (const std::string& line : client_.lines)
    if (line.rfind("TAVverify error: ", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors, (std::vector<std::string>{"TAVverify error: later.txt: missing on the disc",
                                              "TAVverify error: notes.txt: differs at byte 0"}));
}

}  // namespace
}  // namespace tav
