#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "config/stand_in_tools_test_env.h"
#include "config/tool_rules.h"

namespace tav {
namespace {

// The first lines the installed tools print (Debian bookworm).
constexpr std::string_view kWodimVersion =
    "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n"
    "Wodim 1.1.11\n"
    "Copyright (C) 2006 Cdrkit suite contributors\n"
    "Based on works from Joerg Schilling, Copyright (C) 1995-2006, J. Schilling\n";
// The first line claims to be mkisofs and says itself that it is not; the program's real name and
// version are on the last line.
constexpr std::string_view kGenisoimageVersion =
    "mkisofs 2.01 is not what you see here. This line is only a fake for too clever\n"
    "GUIs and other frontend applications. In fact, this program is:\n"
    "genisoimage 1.1.11 (Linux)\n";

TEST(ToolRulesTest, VersionLines) {
  // The line handed over still ends in a space, which the two-word form drops.
  EXPECT_EQ(firstTwoWords(kWodimVersion.substr(0, kWodimVersion.find('\n'))),
            "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd");
  EXPECT_EQ(firstTwoWords("Cdrecord"), std::nullopt);
  EXPECT_TRUE(namesDvdWriting("Cdrecord-ProDVD-Clone: DVD support"));
  EXPECT_FALSE(namesDvdWriting("Wodim 1.1.11"));

  EXPECT_EQ(mkisofsVersionLine({"mkisofs 2.01 (i686-pc-linux-gnu)"}), "mkisofs 2.01 (i686-pc-linux-gnu)");
  // 78 characters are the first line without its line break. Its "is not what you see here" makes
  // the rule return the last element instead of the first.
  EXPECT_EQ(mkisofsVersionLine({std::string(kGenisoimageVersion.substr(0, 78)), "GUIs and other ...",
                                "genisoimage 1.1.11 (Linux)"}),
            "genisoimage 1.1.11 (Linux)");
  EXPECT_EQ(mkisofsVersionLine({}), "");

  std::optional<GrowisofsVersion> growisofs = growisofsVersion("* growisofs by <appro@fy.chalmers.se>, version 7.1,");
  ASSERT_TRUE(growisofs);
  EXPECT_EQ(growisofs->text, "7.1");
  EXPECT_FALSE(growisofs->tooOld());
  EXPECT_TRUE(growisofsVersion("* growisofs by <appro>, version 5.9,")->tooOld());
  // The minor number is compared as an integer, not as a decimal fraction: 5.10 is newer than 5.9,
  // though 5.1 would be older.
  EXPECT_FALSE(growisofsVersion("* growisofs by <appro>, version 5.10,")->tooOld());
  EXPECT_TRUE(growisofsVersion("* growisofs by <appro>, version 4.21")->tooOld());
  // After "version " comes a word without digits, so no number can be read and the line gives
  // nothing.
  EXPECT_EQ(growisofsVersion("* growisofs by <appro>, version seven"), std::nullopt);
  EXPECT_EQ(growisofsVersion("  front-ending to genisoimage: genisoimage 1.1.11 (Linux)"), std::nullopt);

  EXPECT_EQ(ogg123Version("ogg123 from vorbis-tools 1.4.2")->identification(), "ogg123 from vorbis-tools 1.4.2");
  // The version runs up to the first colon and may hold several words; ": x" is cut off.
  EXPECT_EQ(ogg123Version("ogg123 from vorbis-tools 1.0rc3: x")->version, "from vorbis-tools 1.0rc3");
  EXPECT_EQ(ogg123Version(""), std::nullopt);
  // The first word has to be ogg123, so an error message on the first line is not taken for a
  // version.
  EXPECT_EQ(ogg123Version("System error: Permission denied"), std::nullopt);
  EXPECT_TRUE(isStartUpFileLine("genisoimage: Permission denied. Cannot open '/home/tavserve/.genisoimagerc'."));
  EXPECT_TRUE(isStartUpFileLine("Using \"/home/alice/.mkisofsrc\""));
  EXPECT_FALSE(isStartUpFileLine("genisoimage 1.1.11 (Linux)"));

  EXPECT_EQ(soxVersion("sox:      SoX v14.4.2")->identification(), "sox 14.4.2");
  EXPECT_EQ(soxVersion("sox: Version 12.17.9")->identification(), "sox 12.17.9");
  // The name is reduced to the part after the last slash, so the identification does not depend on
  // where sox is installed.
  EXPECT_EQ(soxVersion("/usr/local/bin/sox:      SoX v14.4.2")->identification(), "sox 14.4.2");
  // This line and the next have a colon but neither "Version" nor "SoX v" after it, as happens
  // throughout a usage text.
  EXPECT_EQ(soxVersion("Usage summary: [gopts] [[fopts] infile]... [fopts] outfile [effect [effopt]]..."),
            std::nullopt);
  EXPECT_EQ(soxVersion("SPECIAL FILENAMES (infile, outfile):"), std::nullopt);
}

class ToolChecksTest : public StandInToolsTest {
 protected:
  // A link in the tool tree to an installed tool; the test is skipped on a
  // machine without it.
  bool linkInstalled(const std::string& relative, const std::string& installed) {
    if (::access(installed.c_str(), X_OK) != 0) return false;
    // The link stands at the path where the configuration expects the tool, so the checks run the
    // installed program through it.
    std::filesystem::create_symlink(installed, path(relative));
    return true;
  }
};

// Runs the checks against the real programs. The expected texts are tied to the versions quoted
// above, so another release on the machine makes the test fail rather than skip.
TEST_F(ToolChecksTest, InstalledToolsAreIdentified) {
  if (!linkInstalled("tools/cdrecord", "/usr/bin/wodim") || !linkInstalled("tools/mkisofs", "/usr/bin/genisoimage") ||
      !linkInstalled("bin/growisofs", "/usr/bin/growisofs") || !linkInstalled("bin/mpg123", "/usr/bin/mpg123") ||
      !linkInstalled("bin/ogg123", "/usr/bin/ogg123") || !linkInstalled("bin/sox", "/usr/bin/sox")) {
    GTEST_SKIP() << "the disc and audio tools are not installed";
  }
  std::unique_ptr<Config> config = makeConfig("gracetime 9\n");
  config->checkCdrecordVersion();
  EXPECT_EQ(config->toolIdentification(ToolId::kCdrecord),
            "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd");
  config->testMkisofs();
  EXPECT_EQ(config->toolIdentification(ToolId::kMkisofs), "genisoimage 1.1.11 (Linux)");
  // The version output of genisoimage does not mention UTF-8, so this result comes from the trial
  // run with the charset option.
  EXPECT_TRUE(config->mkisofsWithUTF8());
  config->checkGrowisofsVersion();
  EXPECT_EQ(config->toolIdentification(ToolId::kDvdRwTools), "growisofs 7.1");
  config->checkMpg123();
  EXPECT_EQ(config->toolIdentification(ToolId::kMpg123),
            "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layers 1, 2 and 3");
  EXPECT_EQ(config->checkOgg123(), "from vorbis-tools 1.4.2");
  EXPECT_EQ(config->toolIdentification(ToolId::kOgg123), "ogg123 from vorbis-tools 1.4.2");
  config->checkSox();
  EXPECT_EQ(config->toolIdentification(ToolId::kSox), "sox 14.4.2");

  config->probeCdrecordHelp();
  config->activateConfigured();
  // The main file asks for 9, yet the active value is 2 after the help of the installed wodim has
  // been probed and the configuration activated.
  EXPECT_EQ(config->getActiveInt("gracetime"), 2);
  EXPECT_TRUE(config->getActiveBoolean("cdrecordWantsTAO"));
}

// Each row gives a main configuration file, the output and exit code of cdrecord, and the message
// and help page expected. "no exception" is the text that stands for a check that did not throw.
TEST_F(ToolChecksTest, CdrecordVersionRefusals) {
  struct Case {
    std::string config;
    std::string output;
    int exitCode;
    std::string message;
    std::string help;
  };
  // The first two rows differ only in tryPatchedCdrecord, which alone decides whether the DVD line
  // is refused. The last two have fewer than two words on the first line, or no line at all, and
  // both end in the missing version.
  const Case cases[] = {
      {"", "Cdrecord-Clone 2.01\nwith DVD support by someone\n", 0, "no original cdrecord",
       "/config/error/noOriginalCdrecord.html"},
      {"tryPatchedCdrecord on\n", "Cdrecord-Clone 2.01\nwith DVD support by someone\n", 0, "no exception", ""},
      {"tryPatchedCdrecord on\n", "Cdrecord-Clone 2.01\n", 1, "Error running \"cdrecord -version\"",
       "/config/error/cdrecord.html"},
      {"", "Cdrecord\n", 0, "Cannot get version of cdrecord", ""},
      {"", "", 0, "Cannot get version of cdrecord", ""},
  };
  for (const Case& c : cases) {
    tool("tools/cdrecord").on("-version", c.output, c.exitCode).install();
    std::unique_ptr<Config> config = makeConfig(c.config);
    std::string help;
    // The inner handler notes the help page and throws again, because thrownMessage() hands back
    // just the message.
    std::string message = thrownMessage([&] {
      try {
        config->checkCdrecordVersion();
      } catch (const Exception& e) {
        help = e.help();
        throw;
      }
    });
    EXPECT_EQ(message, c.message) << c.output;
    EXPECT_EQ(help, c.help) << c.output;
  }
  std::unique_ptr<Config> config = makeConfig();
  // The Config already exists when the tool vanishes, so the failure arises when the check tries
  // to run it.
  std::filesystem::remove(path("tools/cdrecord"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkCdrecordVersion()), "Cannot run cdrecord");
}

TEST_F(ToolChecksTest, ResourceManagerBuildNeedsItsDeviceFiles) {
  tool("tools/cdrecord").on("-version", "Cdrecord 2.01a27 (resmgr)\n").install();
  std::unique_ptr<Config> config = makeConfig();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkCdrecordVersion()), "Cannot read" + path("resmgr-socket"));
  // The suffix is there although the check has just thrown, since it is recorded before the files
  // are tested. "(resmgr)" is the third word and is not part of the identification itself.
  EXPECT_EQ(config->toolIdentification(ToolId::kCdrecord), "Cdrecord 2.01a27 with resmgr patch");
  write("resmgr-socket", "");
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkCdrecordVersion()), "no exception");
}

TEST_F(ToolChecksTest, MkisofsVersionAndUtf8) {
  // The old mkisofs names UTF-8 in its version; the start-up file notice
  // is no version line.
  tool("tools/mkisofs")
      .on("-version", "Warning: Cannot read .mkisofsrc\nmkisofs 2.01.01a33 (UTF-8 aware)\n")
      .install();
  std::unique_ptr<Config> config = makeConfig();
  config->testMkisofs();
  EXPECT_EQ(config->toolIdentification(ToolId::kMkisofs), "mkisofs 2.01.01a33 (UTF-8 aware)");
  EXPECT_TRUE(config->mkisofsWithUTF8());
  // A single call shows that no trial run is made once the version output has named UTF-8.
  EXPECT_EQ(calls("tools/mkisofs"), std::vector<std::string>{"-version"});

  // One that refuses the charset option does not get UTF-8 names.
  tool("tools/mkisofs").on("-version", "mkisofs 1.15\n").install();
  config->testMkisofs();
  EXPECT_FALSE(config->mkisofsWithUTF8());
  // The record of calls outlives the second install: one call from the first check, then
  // "-version" and the trial run from the second. The trial run is therefore at index 2.
  ASSERT_EQ(calls("tools/mkisofs").size(), 3u);
  // Searching at position 0 only makes this a prefix test, needed because the name of the
  // temporary directory changes with each run.
  EXPECT_EQ(calls("tools/mkisofs")[2].rfind("-input-charset utf-8 -print-size -quiet /", 0), 0u);

  tool("tools/mkisofs").on("-version", "", 1).install();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->testMkisofs()), "Error running mkisofs -version");
  // The only line is a start-up file notice, so nothing is left to choose a version from even
  // though the tool exits with 0.
  tool("tools/mkisofs").on("-version", "Warning: .mkisofsrc\n").install();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->testMkisofs()), "Cannot get the version of mkisofs");
  std::filesystem::remove(path("tools/mkisofs"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->testMkisofs()), "Cannot run mkisofs");
}

TEST_F(ToolChecksTest, GrowisofsAndAudioToolFailures) {
  tool("bin/growisofs").on("-version", "* growisofs by <appro@fy.chalmers.se>, version 5.9,\n").install();
  tool("bin/sox").on("", "sox: Version 12.17.9\nUsage...\n", 1).install();
  std::unique_ptr<Config> config = makeConfig();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkGrowisofsVersion()), "growisofs 5.9 is to old");
  // The number is readable, but without "growisofs by" the line is not accepted as growisofs
  // output.
  tool("bin/growisofs").on("-version", "growisofs 7.1\n").install();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkGrowisofsVersion()), "Unexpected output of \"growisofs -version\"");
  std::filesystem::remove(path("bin/growisofs"));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkGrowisofsVersion()),
            "Cannot run growisofs (cannot execute " + path("bin/growisofs") + ")");

  config->checkSox();
  EXPECT_EQ(config->toolIdentification(ToolId::kSox), "sox 12.17.9");
  // The exit code 1 is the same as in the accepted case before; what fails the check is that
  // "Usage: sox" holds no version.
  tool("bin/sox").on("", "Usage: sox\n", 1).install();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkSox()), "Cannot run sox (no version in its output)");

  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkMpg123()),
            "Cannot run mpg123 (cannot execute " + path("bin/mpg123") + ")");
  // The exit code is judged before the output, so the message names code 2 and not the missing
  // version.
  tool("bin/ogg123").on("--version", "", 2).install();
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkOgg123()), "Cannot run ogg123 (exit code 2)");
}

class CheckToolTest : public StandInToolsTest {
 protected:
  // Joins message and help page with " | " so that one comparison covers both; an empty string
  // means the check passed.
  std::string failure(Config& config, std::string_view tool, int flags) {
    try {
      config.checkTool(tool, flags);
    } catch (const Exception& e) {
      return e.message() + " | " + e.help();
    }
    return "";
  }
};

TEST_F(CheckToolTest, InternalCopyPresenceAndRootRights) {
  std::unique_ptr<Config> config = makeConfig();
  const std::string cdrecord = path("tools/cdrecord");
  EXPECT_EQ(failure(*config, "cdrecord", 3),
            "Cannot read the required tool " + cdrecord + " | /config/error/cdrecord.html");
  EXPECT_EQ(failure(*config, "sox", 0),
            "The tool sox (" + path("bin/sox") + ") does not exist | /config/tools.html#sox");
  write("tools/cdrecord", "");
  ::chmod(cdrecord.c_str(), 0755);
  // The help text carries the commands with the configured group and the tool's full path filled
  // in, so it has to be put together from the same values.
  std::string rootHelp = "Try\n<ul>\n<li>run<br>[chown root." + config->group() + " " + cdrecord +
                         "]<br>[chmod 4750 " + cdrecord + "]</li></ul>";
  EXPECT_EQ(failure(*config, "cdrecord", 3), "Cannot run cdrecord as root | " + rootHelp);
  write("bin/sox", "");
  EXPECT_EQ(failure(*config, "sox", 2), "");
  write("bin/setScheduler", "");
  // The first 28 characters end at the "r" of "root"; the rest of the message and the help text
  // are left out of the comparison.
  EXPECT_EQ(failure(*config, "setScheduler", 4).substr(0, 28), "Cannot run setScheduler as r");
  // The set-user-id bit gives root rights only on a file that root owns, and the files written
  // here belong to root only when the test itself runs as root.
  if (::geteuid() == 0) {
    ::chmod(cdrecord.c_str(), 04750);
    EXPECT_EQ(failure(*config, "cdrecord", 3), "");
  }
}

// With simulation on, the same flags that demanded root rights above are satisfied by a plain file
// under the "-dummy" name.
TEST_F(CheckToolTest, SimulationNeedsNeitherInternalCopyNorRootRights) {
  std::unique_ptr<Config> config = makeConfig("simulation on\n");
  EXPECT_EQ(failure(*config, "cdrecord", 3), "The tool cdrecord (" + path("bin/cdrecord-dummy") +
                                                 ") does not exist | /config/tools.html#cdrecord");
  write("bin/cdrecord-dummy", "");
  EXPECT_EQ(failure(*config, "cdrecord", 3), "");
  write("bin/TAVverify-dummy", "");
  EXPECT_EQ(failure(*config, "verify", 6), "");
}

TEST_F(CheckToolTest, FileAccessOfAnotherUser) {
  // Replaces the account that SetUp() chose and must come before makeConfig(), so that the Config
  // runs for a user other than the files' owner.
  write("etc/config-root", "user alice\ngroup staff\n");
  std::unique_ptr<Config> config = makeConfig();
  ASSERT_EQ(config->user(), "alice");
  write("etc/accounts", "");
  ::chmod(path("etc/accounts").c_str(), 0600);
  std::string message = TAV_THROWN_MESSAGE(config->checkAccess("accounts", path("etc/accounts")));
  EXPECT_EQ(message, "The user \"alice\" cannot read and/or write the accounts \"" + path("etc/accounts") + "\"");
  ::chmod(path("etc/accounts").c_str(), 0666);
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkAccess("accounts", path("etc/accounts"))), "no exception");

  // For root the same file passes even with mode 0, since permission bits do not keep root from
  // reading or writing.
  write("etc/config-root", "user root\ngroup root\n");
  std::unique_ptr<Config> root = makeConfig();
  ::chmod(path("etc/accounts").c_str(), 0);
  EXPECT_EQ(TAV_THROWN_MESSAGE(root->checkAccess("accounts", path("etc/accounts"))), "no exception");
}

TEST_F(CheckToolTest, RawDevicesArePreparedAndChecked) {
  StandInTool helper = tool("bin/REVuvodAzaz");
  helper.install();
  std::unique_ptr<Config> config = makeConfig();
  WriterRecord writer;
  writer.deviceArgument = "0,0,0";
  writer.rawDevice = path("dev/scd0");
  config->setWriters({writer});
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkRawDevices()), "The raw device " + path("dev/scd0") + " does not exist!");
  write("dev/scd0", "");
  ::chmod(path("dev/scd0").c_str(), 0666);
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->checkRawDevices()), "no exception");
  // Exactly one call is recorded, so the earlier check with the missing device was refused without
  // running the helper.
  EXPECT_EQ(calls("bin/REVuvodAzaz"), std::vector<std::string>{"-prepareDevice dev=" + path("dev/scd0") + " uid=" +
                                                               std::to_string(config->uid())});

  std::unique_ptr<Config> simulated = makeConfig("simulation on\n");
  writer.rawDevice = path("dev/missing");
  simulated->setWriters({writer});
  EXPECT_EQ(TAV_THROWN_MESSAGE(simulated->checkRawDevices()), "no exception");
  // The count is still 1: under simulation the missing device is accepted and the helper is not
  // run for it.
  EXPECT_EQ(calls("bin/REVuvodAzaz").size(), 1u);
}

}  // namespace
}  // namespace tav
