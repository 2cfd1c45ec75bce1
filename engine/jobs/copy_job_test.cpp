/*
 * Checks the argument lists for cdrdao and cdrecord copies word by word, order included. The
 * functions under test only build strings, so no drive or tool is needed.
 */
#include "engine/jobs/copy_job.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using Args = std::vector<std::string>;

TEST(CdrdaoCopyArgsTest, TheDriverWordsTheDryRunAndTheDevicesInTheirPlaces) {
  EXPECT_EQ(cdrdaoCopyArgs("--source-driver generic-mmc-raw --driver generic-mmc", false, 8, "0,1,0", "0,0,0"),
            (Args{"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver", "generic-mmc",
                  "--speed", "8", "-v", "2", "--source-device", "0,1,0", "--device", "0,0,0"}));
  // Empty driver words must leave no empty argument behind, and the dry run goes before the speed.
  EXPECT_EQ(cdrdaoCopyArgs("", true, 4, "/dev/sr1", "/dev/sr0"),
            (Args{"copy", "-n", "--on-the-fly", "--simulate", "--speed", "4", "-v", "2", "--source-device", "/dev/sr1",
                  "--device", "/dev/sr0"}));
}

// One row of the table: the options that vary and the full list expected. closeCD is there to show
// that it changes nothing.
struct CdrecordCopyCase {
  bool laserOff;
  bool closeCD;
  int speed;
  bool writerBurnFree;
  Args args;
};

TEST(CdrecordCopyArgsTest, TheWordsInTheirOrderAndTheMasterLast) {
  CdrecordSettings settings;  // defaultSpeed 8, burn-free used when the writer has it
  const CdrecordCopyCase cases[] = {
      {false, true, 0, true, {"driveropts=burnfree", "speed=8", "-v", "-isosize", "/dev/scd1"}},
      {true, true, 0, true, {"driveropts=burnfree", "-dummy", "speed=8", "-v", "-isosize", "/dev/scd1"}},
      // wodim cannot size a multi-session track from its volume: closed anyway.
      {false, false, 0, true, {"driveropts=burnfree", "speed=8", "-v", "-isosize", "/dev/scd1"}},
      {false, true, 16, false, {"speed=16", "-v", "-isosize", "/dev/scd1"}},
  };
  for (const CdrecordCopyCase& c : cases) {
    CdrecordOptions options;
    options.laserOff = c.laserOff;
    options.closeCD = c.closeCD;
    options.speed = c.speed;
    // The four inputs are printed on a mismatch, which tells the rows apart.
    EXPECT_EQ(cdrecordCopyArgs(settings, options, c.writerBurnFree, "/dev/scd1"), c.args)
        << c.laserOff << c.closeCD << c.speed << c.writerBurnFree;
  }
}

TEST(CdrecordCopyArgsTest, ConfiguredWordsGraceTimeAndLaserComeFromTheSettings) {
  CdrecordSettings settings;
  // The leading and doubled blanks check that splitting yields no empty words.
  settings.cdrecordArgs = " -eject  -immed";
  settings.useBurnFree = false;
  settings.laser = false;
  settings.gracetime = 2;
  settings.defaultSpeed = 4;
  // The writer has burn-free here, yet no "driveropts" may appear because the setting is off.
  // "-dummy" comes from the settings' laser, and speed 4 from the default.
  EXPECT_EQ(cdrecordCopyArgs(settings, CdrecordOptions{}, true, "/dev/sr1"),
            (Args{"-eject", "-immed", "-dummy", "gracetime=2", "speed=4", "-v", "-isosize", "/dev/sr1"}));
}

}  // namespace
}  // namespace tav
