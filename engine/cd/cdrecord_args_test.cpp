/*
 * Checks the exact word lists built for data, audio and other tracks, and the sorting of paths
 * into track kinds. Comparing whole lists pins the order of the words as well as their presence.
 * Several tests change one job step by step, so a later expectation depends on the settings left
 * by the earlier ones.
 */
#include "engine/cd/cdrecord_args.h"

#include <filesystem>
#include <gtest/gtest.h>
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"


namespace tav {
namespace {

using Args = std::vector<std::string>;

// A data session from the image file, closeCD clear, speed 0, default
// speed 8, the default configuration, a writer with burn-free support.
CdrecordJob dataFromImageFile() {
  CdrecordJob job;
  job.settings.imageOnTheFly = false;
  job.options.closeCD = false;
  job.writerBurnFree = true;
  job.imageFile = "/var/spool/TAVserver/cdimage0.iso";
  return job;
}

TEST(CdrecordArgsTest, DataFromTheImageFile) {
  CdrecordCommand command = cdrecordCommand(dataFromImageFile());
  EXPECT_EQ(command.args,
            (Args{"driveropts=burnfree", "-multi", "speed=8", "-v", "-data", "/var/spool/TAVserver/cdimage0.iso"}));
  EXPECT_FALSE(command.overburn);
  EXPECT_FALSE(command.imageOnStandardInput);
}

TEST(CdrecordArgsTest, DataOnTheFly) {
  CdrecordJob job = dataFromImageFile();
  job.settings.imageOnTheFly = true;
  // 300 extents lie below the 512-sector minimum, so 512 - 300 = 212 sectors of padding are
  // expected.
  job.scheduledExtents = 300;
  CdrecordCommand command = cdrecordCommand(job);
  EXPECT_EQ(command.args, (Args{"driveropts=burnfree", "-multi", "speed=8", "-v", "tsize=300s", "-waiti",
                                "padsize=212s", "-data", "-"}));
  EXPECT_TRUE(command.imageOnStandardInput);
  // Exactly the minimum: the padding word must vanish, not turn into "padsize=0s".
  job.scheduledExtents = 512;
  EXPECT_EQ(cdrecordCommand(job).args,
            (Args{"driveropts=burnfree", "-multi", "speed=8", "-v", "tsize=512s", "-waiti", "-data", "-"}));
}

TEST(CdrecordArgsTest, AudioTracksInDaoWithCdText) {
  // A default job closes the disc and has a writer without burn-free support, hence neither
  // "-multi" nor "driveropts=burnfree" below.
  CdrecordJob job;
  job.firstTrack = FirstTrack::kAudio;
  job.options.DAO = true;
  job.options.useInfoFiles = true;
  job.options.speed = 4;
  // Set from the start to show that DAO suppresses "-tao"; the word appears only once DAO is
  // cleared further down.
  job.settings.cdrecordWantsTAO = true;
  job.tracks = {"s/track001.wav", "s/track002.wav", "s/track003.wav"};
  EXPECT_EQ(cdrecordCommand(job).args, (Args{"speed=4", "-v", "-pad", "-dao", "-text", "-useinfo", "s/track001.wav",
                                             "s/track002.wav", "s/track003.wav"}));
  job.options.DAO = false;
  job.options.useInfoFiles = false;
  EXPECT_EQ(cdrecordCommand(job).args, (Args{"-tao", "speed=4", "-v", "-pad", "s/track001.wav", "s/track002.wav",
                                             "s/track003.wav"}));
}

TEST(CdrecordArgsTest, OtherFilesAreWrittenAsPaddedData) {
  CdrecordJob job;
  job.firstTrack = FirstTrack::kFile;
  job.tracks = {"s/track001.iso"};
  EXPECT_EQ(cdrecordCommand(job).args, (Args{"speed=8", "-v", "-data", "padsize=64s", "s/track001.iso"}));
}

TEST(CdrecordArgsTest, EveryOptionInItsPlace) {
  CdrecordJob job = dataFromImageFile();
  // Blanks at both ends and a tab between the words must not produce empty arguments.
  job.settings.cdrecordArgs = "  -eject\t-immed ";
  job.settings.laser = false;
  job.settings.gracetime = 2;
  // Overburning is on as well and has to win, so no "-tao" is expected in the first list.
  job.settings.cdrecordWantsTAO = true;
  job.options.overburn = true;
  job.options.closeCD = true;
  CdrecordCommand command = cdrecordCommand(job);
  EXPECT_EQ(command.args, (Args{"-eject", "-immed", "-dao", "-overburn", "driveropts=burnfree", "-dummy",
                                "gracetime=2", "speed=8", "-v", "-data", "/var/spool/TAVserver/cdimage0.iso"}));
  EXPECT_TRUE(command.overburn);

  job.options.overburn = false;
  job.settings.laser = true;
  // The job's own switch must give "-dummy" even though the configured laser is on again; the
  // first half covered the opposite case.
  job.options.laserOff = true;
  job.settings.useBurnFree = false;
  job.settings.gracetime.reset();
  EXPECT_EQ(cdrecordCommand(job).args,
            (Args{"-eject", "-immed", "-tao", "-dummy", "speed=8", "-v", "-data", "/var/spool/TAVserver/cdimage0.iso"}));
  // For a data track DAO merely removes "-tao"; "-dao" itself is added for audio tracks only.
  job.options.DAO = true;
  job.options.laserOff = false;
  EXPECT_EQ(cdrecordCommand(job).args,
            (Args{"-eject", "-immed", "speed=8", "-v", "-data", "/var/spool/TAVserver/cdimage0.iso"}));
}

TEST(CdrecordArgsTest, FirstTrackKinds) {
  // The kinds are tested on real entries because the directory check asks the file system.
  test::TempDir dir;
  std::filesystem::create_directories(dir / "track001");
  EXPECT_EQ(firstTrackKind(dir / "track001"), FirstTrack::kDataDirectory);
  EXPECT_EQ(firstTrackKind(dir.write("track001.wav", "RIFF")), FirstTrack::kAudio);
  // An empty file is enough here, since the content is not read.
  EXPECT_EQ(firstTrackKind(dir.write("track002.iso", "")), FirstTrack::kFile);
}

}  // namespace
}  // namespace tav
