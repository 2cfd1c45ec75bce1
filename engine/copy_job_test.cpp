/*
 * Pins the exact words and order of the cdrdao copy command line by plain comparison, with no
 * drive or process involved.
 */
#include "engine/copy_job.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using Args = std::vector<std::string>;

TEST(CdrdaoCopyArgsTest, TheDriverWordsTheDryRunAndTheDevicesInTheirPlaces) {
  EXPECT_EQ(cdrdaoCopyArgs("--source-driver generic-mmc-raw --driver generic-mmc", false, 8, "0,1,0", "0,0,0"),
            (Args{"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver", "generic-mmc",
                  "--speed", "8", "-v", "2", "--source-device", "0,1,0", "--device", "0,0,0"}));
  // An empty driver string adds no argument at all, not even an empty one, so "--simulate"
  // directly follows the fixed words.
  EXPECT_EQ(cdrdaoCopyArgs("", true, 4, "/dev/sr1", "/dev/sr0"),
            (Args{"copy", "-n", "--on-the-fly", "--simulate", "--speed", "4", "-v", "2", "--source-device", "/dev/sr1",
                  "--device", "/dev/sr0"}));
}

}  // namespace
}  // namespace tav
