#include "engine/dvd/dvd_writer.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace tav {
namespace {

TEST(GrowisofsCommand, FollowsTheOrderOfItsOptions) {
  GrowisofsInput input;
  input.rawDevice = "/dev/sr0";
  input.mediumBlank = true;
  input.dryRun = true;
  input.overburn = true;
  input.speed = 4;
  input.dvdVideo = true;
  input.mkisofsArgs = {"-r", "."};
  EXPECT_EQ(growisofsCommand(input),
            (std::vector<std::string>{"-Z", "/dev/sr0", "-use-the-force-luke=notray", "-dry-run", "-overburn",
                                      "-speed=4", "-dvd-video", "-r", "."}));
}

TEST(GrowisofsCommand, MergesIntoAWrittenDiscAndAllowsOverwritingWhenFormatting) {
  struct Case {
    bool blank, blankTOC, format;
    const char* mode;
    const char* force;
  };
  for (Case c : {Case{false, false, false, "-M", "-use-the-force-luke=notray"},
                 Case{true, false, false, "-Z", "-use-the-force-luke=notray"},
                 Case{false, true, false, "-Z", "-use-the-force-luke=notray,tty"},
                 Case{false, false, true, "-Z", "-use-the-force-luke=notray,tty"}}) {
    GrowisofsInput input;
    input.rawDevice = "/dev/sr0";
    input.mediumBlank = c.blank;
    input.blankTOC = c.blankTOC;
    input.format = c.format;
    EXPECT_EQ(growisofsCommand(input), (std::vector<std::string>{c.mode, "/dev/sr0", c.force}));
  }
}

TEST(GrowisofsCommand, AFileIsWrittenAsItIsFromTheStart) {
  GrowisofsInput input;
  input.rawDevice = "/dev/sr0";
  input.source = "/spool/s/track001.iso";
  input.speed = 2;
  EXPECT_EQ(growisofsCommand(input), (std::vector<std::string>{"-Z", "/dev/sr0=/spool/s/track001.iso",
                                                               "-use-the-force-luke=notray", "-speed=2"}));
}

TEST(GrowisofsCommand, ACopyReadsTheMasterDriveFromTheStart) {
  GrowisofsInput input;
  input.rawDevice = "/dev/sr0";
  input.source = "/dev/sr1";
  input.dryRun = true;
  input.speed = 4;
  EXPECT_EQ(growisofsCommand(input), (std::vector<std::string>{"-Z", "/dev/sr0=/dev/sr1", "-use-the-force-luke=notray",
                                                               "-dry-run", "-speed=4"}));
  input.format = true;
  input.dryRun = false;
  input.speed = 0;
  EXPECT_EQ(growisofsCommand(input),
            (std::vector<std::string>{"-Z", "/dev/sr0=/dev/sr1", "-use-the-force-luke=notray,tty"}));
}

TEST(GrowisofsLines, AMasterThatCannotBeOpenedIsNamed) {
  MediumState medium;
  GrowisofsLines lines(medium, "/dev/sr0", "/dev/sr1");
  for (auto [line, message] : {std::pair{":-( unable to open64(\"/dev/sr1\",O_RDONLY): No medium found",
                                         "unable to open /dev/sr1"},
                               std::pair{":-( unable to open64(\"/dev/sr0\",O_RDONLY): Device or resource busy",
                                         "unable to open /dev/sr0"}}) {
    try {
      lines.apply(line);
      ADD_FAILURE() << line;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(GrowisofsLines, OpenFailuresOfBothFormsAskForAnotherRun) {
  for (const char* line : {":-( unable to open64(\"/dev/sr0\",O_RDONLY): Device or resource busy",
                           ":-( \"/dev/sr0=/tmp/x\": unexpected errno:No such file or directory"}) {
    MediumState medium;
    GrowisofsLines lines(medium, "/dev/sr0");
    try {
      lines.apply(line);
      ADD_FAILURE() << line;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "unable to open /dev/sr0");
    }
  }
}

TEST(GrowisofsLines, ProgressIsRebasedToTheNewSessionAndTheLeadOutFixates) {
  MediumState medium;
  medium.blocksTotal = 2295104;
  medium.blocksCurrent = 2295104;
  GrowisofsLines lines(medium, "/dev/sr0");
  EXPECT_EQ(lines.apply("Executing 'genisoimage -C 16,51200 -M /dev/fd/3 .'"), std::nullopt);
  EXPECT_EQ(medium.blocksCurrent, 2295104 - 51200);
  EXPECT_EQ(lines.apply(" 60.00% done, estimate finish"), "percentDone 0.000000") << "the first figure is the base";
  EXPECT_EQ(lines.apply(" 80.00% done, estimate finish"), "percentDone 50.000000");
  EXPECT_EQ(lines.apply("  2097152/4194304 (50.0%) @1.0x, remaining 0:01"), "percentDone 50.000000");
  EXPECT_EQ(medium.blocksRemaining, 2295104 - 1024);
  EXPECT_EQ(lines.apply("1000 extents written (2 MB)"), "percentDone 100");
  EXPECT_EQ(lines.imageSizeKB(), 2000);
  EXPECT_EQ(lines.apply("builtin_dd: 1000*2KB out @ average 1.0x1352KBps"), std::nullopt);
  EXPECT_EQ(medium.blocksCurrent - medium.blocksRemaining, 1000) << "the summary is what this session wrote";
  EXPECT_FALSE(lines.leadOut());
  EXPECT_EQ(lines.apply("/dev/sr0: writing lead-out"), "fixating");
  EXPECT_TRUE(lines.leadOut());
  EXPECT_EQ(lines.apply("/dev/sr0: reloading tray"), std::nullopt);
  EXPECT_TRUE(lines.reloadedTray());
}

TEST(GrowisofsLines, ComplaintsBecomeTheErrorOrEndTheRun) {
  MediumState medium;
  GrowisofsLines lines(medium, "/dev/sr0");
  lines.apply(":-( /dev/sr0: 100 blocks are free, 200 to be written!");
  EXPECT_EQ(lines.errorText(), "/dev/sr0: 100 blocks are free, 200 to be written!");
  lines.apply("FATAL: write failed");
  EXPECT_EQ(lines.errorText(), "write failed");
  EXPECT_THROW(lines.apply(":-( next session would cross 4GB boundary, aborting..."), Exception);
}

TEST(GrowisofsFailure, EveryNonZeroResultFails) {
  EXPECT_EQ(growisofsFailure(0, "ignored"), std::nullopt) << "complaints of a run that succeeded";
  EXPECT_EQ(growisofsFailure(1, ""), "growisofs failed");
  EXPECT_EQ(growisofsFailure(150, ""), "growisofs failed");
  EXPECT_EQ(growisofsFailure(5, "write failed"), "growisofs [write failed]");
}

}  // namespace
}  // namespace tav
