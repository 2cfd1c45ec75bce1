// The command line builders against the real tools: genisoimage measures
// and makes the image of an uploaded tree, and the real wodim writes it on
// the fly to a simulated CD-R, a first session and a further one merged
// with it. The disc read back holds exactly the tree, the default files
// and the volume descriptor texts.
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cd/cdrecord_args.h"
#include "engine/image/mkisofs_args.h"
#include "engine/cd/cdrecord_watch.h"
#include "engine/image/mkisofs_output.h"
#include "engine/cd/tool_runs.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "process/cdrecord.h"
#include "process/process_line_reader.h"
#include "sim/test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace sim = tav::sim::testing;

constexpr time_t kJobStart = 1766280000;

class ExtentsSink : public MkisofsSink {
 public:
  void notify(std::string_view, std::string_view) override {}
  void percentage(int) override {}
  void scheduledExtents(int extents) override { scheduled = extents; }
  void imageSize(long long) override {}
  int scheduled = -1;
};

class HintSink : public CdrecordWatchSink {
 public:
  void notify(std::string_view kind, std::string_view text) override {
    if (kind == "HINT") hints.emplace_back(text);
  }
  void percentage(int) override {}
  void fifo(int) override {}
  void fixating() override {}
  void repairScsi() override {}
  std::vector<std::string> hints;
};

class BurnPipelineTest : public ::testing::Test {
 protected:
  BurnPipelineTest() : machine_({"cd"}) {
    machine_.tavsim({"insert", "0", "CD-R"});
    job_.settings.mkisofsArgs = "-disable-deep-relocation";
    job_.settings.organization = "ACME";
    job_.settings.defaultFilesDir = dir_ / "default_files";
    dir_.write("default_files/README.txt", "written by TAVserver\n");
    job_.deviceArgument = "0,0,0";
    job_.ownerId = "alice";
    job_.jobStart = kJobStart;
    job_.serverIdentity = "TAVserver Pro 1.0.0";
    medium_.blank = 1;
  }

  // Measures the tree, then writes it on the fly as a job does: mkisofs's
  // image straight into cdrecord's input, `writingMkisofs` the program
  // that makes it. Throws what the run throws.
  void writeOnTheFly(const std::string& writingMkisofs) {
    job_.medium = medium_;
    job_.output = MkisofsOutput::kMeasure;
    ExtentsSink sink;
    {
      Process measure(sim::buildProgram("mkisofs-dummy"));
      runMkisofs(measure, job_, sink);
    }
    ASSERT_GT(sink.scheduled, 0);

    CdrecordJob write;
    write.options.closeCD = false;
    write.settings.gracetime = 0;
    write.scheduledExtents = sink.scheduled;
    CdrecordCommand command = cdrecordCommand(write);
    ASSERT_TRUE(command.imageOnStandardInput);

    job_.output = MkisofsOutput::kStream;
    Process mkisofs(writingMkisofs);
    startMkisofs(mkisofs, job_, mkisofsCommand(job_));
    raiseToRealTime(mkisofs.pid(), sim::buildProgram("no-such-setScheduler"));
    Cdrecord cdrecord(sim::buildProgram("cdrecord-dummy"), job_.deviceArgument, &medium_);
    for (const std::string& arg : command.args) cdrecord.addArg(arg);
    cdrecord.setInput(::fcntl(mkisofs.outputDescriptor(), F_DUPFD_CLOEXEC, 3));
    cdrecord.start();
    CdrecordWatch watch(hints_, cdrecord.parser(), medium_);
    watchCdrecord(cdrecord, &mkisofs, watch);
  }

  void burn(const std::string& dataDirectory, const std::string& volumeID) {
    job_.dataDirectory = dataDirectory;
    job_.options.volumeID = volumeID;
    hints_.hints.clear();
    ASSERT_NO_FATAL_FAILURE(writeOnTheFly(sim::buildProgram("mkisofs-dummy")));
    EXPECT_FALSE(medium_.singleSession);
    // The client's hints in their order, each kind once.
    std::vector<std::string> kinds;
    for (const std::string& hint : hints_.hints) {
      std::string kind = hint.substr(0, hint.find_first_of(" 0123456789"));
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"capacity", "Track", "fixating", "percentDone"}));
    EXPECT_EQ(hints_.hints.back(), "percentDone 100");
  }

  // Reads the session figures of the disc for the next session.
  void readSessionFigures() {
    sim::CapturedRun msinfo = sim::runCaptured({sim::buildProgram("cdrecord-dummy"), "dev=0,0,0", "-msinfo"});
    ASSERT_EQ(msinfo.status, 0) << msinfo.err;
    ASSERT_EQ(std::sscanf(msinfo.out.c_str(), "%d,%d", &medium_.lastSessionStart, &medium_.nextSessionStart), 2);
    medium_.blank = 0;
  }

  std::string extract() {
    std::string disc = machine_.scratch("out") + "/disc.iso";
    machine_.tavsim({"extract", "0", disc});
    return disc;
  }

  // The paths of the session's tree, sorted.
  std::string listing(const std::string& disc, long sessionStart) {
    std::vector<std::string> args{"isoinfo", "-R", "-f", "-i", disc, "-T", std::to_string(sessionStart)};
    std::vector<std::string> paths = splitLines(sim::runCaptured(args).out);
    std::sort(paths.begin(), paths.end());
    std::string sorted;
    for (const std::string& path : paths) sorted += path + "\n";
    return sorted;
  }

  sim::TempMachine machine_;
  test::TempDir dir_;
  MkisofsJob job_;
  MediumState medium_;
  HintSink hints_;
};

TEST_F(BurnPipelineTest, AnUploadedTreeOnTheFlyAndAFurtherSession) {
  std::string exported = dir_.write("export/shared.txt", "from the export directory\n");
  dir_.write("s1/track001/docs/a.txt", "alpha\n");
  dir_.write("s1/track001/docs/deep/b.txt", "beta\n");
  // wodim waits 20 seconds before it writes a tiny track.
  std::string big(2 << 20, 'x');
  dir_.write("s1/track001/docs/big.bin", big);
  std::filesystem::create_symlink(exported, dir_ / "s1/track001/docs/shared.txt");
  ASSERT_NO_FATAL_FAILURE(burn(dir_ / "s1/track001", "FIRST"));

  std::string disc = extract();
  EXPECT_EQ(listing(disc, 0), "/README.txt\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n");
  EXPECT_EQ(sim::isoFile(disc, "/docs/shared.txt"), "from the export directory\n");
  EXPECT_EQ(sim::isoFile(disc, "/docs/deep/b.txt"), "beta\n");
  EXPECT_EQ(sim::isoFile(disc, "/docs/big.bin"), big);
  EXPECT_EQ(sim::isoFile(disc, "/README.txt"), "written by TAVserver\n");
  std::string descriptor = sim::runCaptured({"isoinfo", "-d", "-i", disc}).out;
  EXPECT_NE(descriptor.find("Volume id: FIRST\n"), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find("Data preparer id: TAVserver Pro 1.0.0\n"), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find("Publisher id: " + dateTime(kJobStart) + ", User: alice, Org: ACME\n"), std::string::npos)
      << descriptor;

  ASSERT_NO_FATAL_FAILURE(readSessionFigures());
  ASSERT_GT(medium_.nextSessionStart, 0);
  long second = medium_.nextSessionStart;
  dir_.write("s2/track001/later.txt", "second session\n");
  dir_.write("s2/track001/big2.bin", big);
  ASSERT_NO_FATAL_FAILURE(burn(dir_ / "s2/track001", "SECOND"));
  disc = extract();
  EXPECT_EQ(listing(disc, second),
            "/README.txt\n/big2.bin\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n/later.txt\n");
  EXPECT_EQ(sim::isoFile(disc, "/later.txt", second), "second session\n");
  EXPECT_EQ(sim::isoFile(disc, "/docs/a.txt", second), "alpha\n");
}

// An on-the-fly image whose tool fails after giving cdrecord its bytes, or
// that is longer than measured: the disc is written, and still the run
// fails.
TEST_F(BurnPipelineTest, AFailedOnTheFlyImageFailsTheWrite) {
  dir_.write("s1/track001/big.bin", std::string(2 << 20, 'x'));
  job_.dataDirectory = dir_ / "s1/track001";
  job_.medium = medium_;
  job_.output = MkisofsOutput::kMeasure;
  ExtentsSink measured;
  {
    Process measure(sim::buildProgram("mkisofs-dummy"));
    runMkisofs(measure, job_, measured);
  }
  const std::pair<long long, int> cases[] = {{measured.scheduled, 3}, {measured.scheduled + 100, 0}};
  for (const auto& [extents, status] : cases) {
    machine_.tavsim({"insert", "0", "CD-R"});
    std::string script = "#!/bin/sh\nhead -c " + std::to_string(extents * 2048) +
                         " /dev/zero\necho broken >&2\nexit " + std::to_string(status) + "\n";
    std::string failing = dir_.write("failing-mkisofs", script);
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    try {
      writeOnTheFly(failing);
      ADD_FAILURE() << "the write succeeded: " << script;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "can't make CD-image") << script;
    }
  }
}

// The simulated drive's faults through the real wodim: the run ends with
// the error a client is to read.
TEST_F(BurnPipelineTest, DriveFaultsGiveTheirErrors) {
  dir_.write("s1/track001/big.bin", std::string(2 << 20, 'x'));
  job_.dataDirectory = dir_ / "s1/track001";
  const std::pair<const char*, const char*> cases[] = {
      {"may-not-fit", "may not fit"},
      {"opc", "power calibration area error"},
      {"write-error", "write error"},
  };
  for (const auto& [fault, message] : cases) {
    machine_.tavsim({"insert", "0", "CD-R"});
    machine_.tavsim({"fault", "0", fault});
    medium_ = MediumState();
    medium_.blank = 1;
    try {
      writeOnTheFly(sim::buildProgram("mkisofs-dummy"));
      ADD_FAILURE() << fault;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), message) << fault;
    }
  }
}

}  // namespace
}  // namespace tav
