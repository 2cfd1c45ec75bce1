/*
 * Runs runMkisofs against real child processes: genisoimage for a good and a failing run, and a
 * shell script that only sleeps for the timeout. The fixture prepares a one-file track directory
 * and a job in a temporary directory, and each test adjusts that job before the run. The sink
 * records what the run reports, so that it can be compared with the file on disk.
 */
#include "engine/cd/tool_runs.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "engine/image/mkisofs_output.h"
#include "foundation/exception.h"
#include "process/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

class SizeSink : public MkisofsSink {
 public:
  void notify(std::string_view, std::string_view) override {}
  void percentage(int percent) override { percentages.push_back(percent); }
  void scheduledExtents(int extents) override { scheduled = extents; }
  void imageSize(long long kilobytes) override { size = kilobytes; }
  std::vector<int> percentages;
  // The -1 stands for a figure that was never reported, which a reported 0 could not be told from.
  int scheduled = -1;
  long long size = -1;
};

class RunMkisofsTest : public ::testing::Test {
 protected:
  RunMkisofsTest() {
    dir_.write("track001/a.txt", "alpha\n");
    job_.dataDirectory = dir_ / "track001";
    job_.imageFile = dir_ / "cdimage0.iso";
    job_.options.volumeID = "v";
  }

  // Returns "" when nothing was thrown, so an unexpected success fails the caller's comparison.
  // The Process is made outside the try block so that the handler can still check that the tool
  // has ended.
  std::string failure(const std::string& program, int timeoutSeconds = 120) {
    Process mkisofs(program);
    SizeSink sink;
    try {
      runMkisofs(mkisofs, job_, sink, timeoutSeconds);
    } catch (const Exception& e) {
      EXPECT_FALSE(mkisofs.running());
      return e.message();
    }
    return "";
  }

  test::TempDir dir_;
  MkisofsJob job_;
};

TEST_F(RunMkisofsTest, TheImageFileAndItsSize) {
  job_.output = MkisofsOutput::kImageFile;
  Process mkisofs("/usr/bin/genisoimage");
  SizeSink sink;
  MkisofsCommand command = runMkisofs(mkisofs, job_, sink);
  EXPECT_EQ(command.volumeID, "v");
  EXPECT_EQ(sink.percentages.front(), 0);
  // The sink gets kilobytes and the file system counts bytes, hence the factor.
  EXPECT_EQ(sink.size * 1024, static_cast<long long>(std::filesystem::file_size(job_.imageFile)));
}

TEST_F(RunMkisofsTest, AFailingOrSilentToolIsNoImage) {
  job_.settings.mkisofsArgs = "-nonexistent-option";
  EXPECT_EQ(failure("/usr/bin/genisoimage"), "can't make CD-image");
  // With exec the sleep replaces the shell, so stopping the process stops the sleep itself.
  std::string quiet = dir_.write("quiet-mkisofs", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(quiet, std::filesystem::perms::owner_all);
  EXPECT_EQ(failure(quiet, 1), "mkisofs timeout");
}

}  // namespace
}  // namespace tav
