/*
 * Checks the values of JobOptions after construction and after a reset. Each test changes the
 * fields of its own object directly and reads them back. Reset derives the disc defaults from the
 * protocol field, so a new level shows in them only once reset has run.
 */
#include "engine/jobs/job_options.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(JobOptions, ConstructionIsAtProtocolLevelOne) {
  JobOptions options;
  EXPECT_EQ(options.protocol, 1);
  EXPECT_TRUE(options.closeCD);
  EXPECT_TRUE(options.Joliet);
  EXPECT_TRUE(options.RockRidge);
  EXPECT_EQ(options.copies, 1);
  EXPECT_EQ(options.speed, 0);
  EXPECT_EQ(options.projectFrom, "-");
  EXPECT_EQ(options.projectContents, "-");
}

TEST(JobOptions, ResetAboveLevelOneSwitchesTheDiscDefaultsOff) {
  JobOptions options;
  options.protocol = 5;
  EXPECT_TRUE(options.closeCD) << "a level change alone keeps the construction values";
  options.reset();
  EXPECT_FALSE(options.closeCD);
  EXPECT_FALSE(options.Joliet);
  EXPECT_FALSE(options.RockRidge);
  EXPECT_EQ(options.protocol, 5);
}

TEST(JobOptions, ResetKeepsLevelAndInfoFilesAndClearsTheRest) {
  JobOptions options;
  options.useInfoFiles = true;
  options.copies = 3;
  options.speed = 8;
  options.volumeID = "disc";
  options.writeProtection = "key";
  options.acceptKey = "key";
  options.projectLabel = "label";
  options.DAO = options.verify = options.burnOffline = true;
  // The protocol is still 1 here, so reset sets closeCD to true, where the test at level 5 gets
  // false.
  options.reset();
  EXPECT_TRUE(options.useInfoFiles);
  EXPECT_EQ(options.protocol, 1);
  EXPECT_TRUE(options.closeCD);
  EXPECT_EQ(options.copies, 1);
  EXPECT_EQ(options.speed, 0);
  EXPECT_EQ(options.volumeID, "");
  EXPECT_EQ(options.writeProtection, "");
  EXPECT_EQ(options.acceptKey, "");
  EXPECT_EQ(options.projectLabel, "-");
  EXPECT_FALSE(options.DAO || options.verify || options.burnOffline);
}

}  // namespace
}  // namespace tav
