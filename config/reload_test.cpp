/*
 * Exercises Config::reload() end to end on a private directory tree, where scripted tools stand in
 * for the real ones. A test installs the tools, damages or adjusts one thing in the tree, builds a
 * Config from a small main file and reloads it. It then reads the outcome from the error text,
 * help and priority, from the writer records and from the argument lists the tools were called
 * with. Those lists also show how far a reload got before a check stopped it. The tree has to be
 * prepared before the reload, and tests that need tools owned by root are skipped for other
 * accounts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "config/stand_in_tools_test_env.h"
#include "log/log.h"

namespace tav {
namespace {

// The detection keeps only listing lines that contain CD-ROM or WORM, so the bus heading is
// dropped and the second line gives the one drive. Its address 0,0,0 has to match the dev=0,0,0
// argument lists scripted in installTools().
const std::string kScan = "scsibus0:\n\t0,0,0\t  0) 'TAVSIM  ' 'CD-RW SIM-4824  ' '1.00' Removable CD-ROM\n";
const std::string kInquiry = "Vendor_info    : 'TAVSIM  '\nIdentification : 'CD-RW SIM-4824  '\nRevision       : '1.00'\n";
// Names CD-R and CD-RW but no DVD medium, so the detection does not go on to the verbose
// -checkdrive probe, for which installTools() has no answer.
const std::string kReport = "  Does write CD-R media\n  Does write CD-RW media\n";
const std::string kHelp = "Usage: wodim [options] track1...trackn\n\tgracetime=#\tset the grace time\n"
                          "\t-tao\t\tWrite disk in TAO mode.\n";

// A machine whose tools all answer as they should, with one CD writer.
class ReloadTest : public StandInToolsTest {
 protected:
  // The base fixture creates the dev directory, so it must run before the device file is written.
  // The name scd0 is what rawDeviceFor() builds for the first drive of a plain SCSI scan.
  void SetUp() override {
    StandInToolsTest::SetUp();
    write("etc/mime.types", "text/html html\n");
    write("dev/scd0", "");
    ::chmod(path("dev/scd0").c_str(), 0666);
  }

  // Scripts one cdrecord at the given path, then installs the other tools. The path selects which
  // cdrecord answers: the internal one by default, or the dummy used in simulation mode. Without
  // asRoot no tool gets the set-user-id bit.
  void installTools(const std::string& cdrecordPath = "tools/cdrecord", bool asRoot = true) {
    tool(cdrecordPath)
        .on("-version", "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \nWodim 1.1.11\n")
        .on("-help", kHelp)
        .on("-scanbus", kScan)
        .on("dev=0,0,0 -prcap", kReport)
        .on("dev=0,0,0 -inq", kInquiry)
        .install();
    // The mode is set after install() because the file must exist by then. The leading 4 in 04750
    // is the set-user-id bit.
    if (asRoot) ::chmod(path(cdrecordPath).c_str(), 04750);
    installSupportingTools(asRoot);
  }

  // Runs a reload on a fresh configuration with this file.
  std::unique_ptr<Config> reload(const std::string& configFile = "") {
    std::unique_ptr<Config> config = makeConfig(configFile);
    // A failed check does not escape as an exception but is left in errorText(), so the caller
    // gets the Config back in either case.
    config->reload();
    return config;
  }
};

TEST_F(ReloadTest, CompleteReloadFindsTheWriterAndLeavesNoError) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root tools must belong to root";
  installTools();
  // The file asks for 9 so that the 2 expected below can only come from the reload.
  std::unique_ptr<Config> config = makeConfig("gracetime 9\n");
  config->reload();
  EXPECT_EQ(config->errorText(), "");
  EXPECT_EQ(config->errorPriority(), 0);
  ASSERT_EQ(config->writerCount(), 1);
  WriterRecord writer = config->writer(0);
  // The padding inside the quoted fields is gone: 'TAVSIM  ', 'CD-RW SIM-4824  ' and '1.00' are
  // joined by single blanks.
  EXPECT_EQ(writer.description, "TAVSIM CD-RW SIM-4824 1.00");
  EXPECT_EQ(writer.rawDevice, path("dev/scd0"));
  EXPECT_EQ(config->mimeTypes(), "text/html html\n");
  EXPECT_EQ(config->getActiveInt("gracetime"), 2);
  EXPECT_TRUE(config->getActiveBoolean("cdrecordWantsTAO"));
  EXPECT_TRUE(config->getEditorBoolean("cdrecordWantsTAO"));
  EXPECT_EQ(config->toolIdentification(ToolId::kDvdRwTools), "growisofs 7.1");
  EXPECT_EQ(config->toolIdentification(ToolId::kSox), "sox 14.4.2");
  EXPECT_TRUE(config->mkisofsWithUTF8());
  // The first -version run is for the log, the second belongs to the check. The scan comes before
  // -prcap because the whole listing is read before a drive is probed. There is no dev=ATAPI scan,
  // since the IDE listing is empty and the detection returns early.
  EXPECT_EQ(calls("tools/cdrecord"), (std::vector<std::string>{"-version", "-version", "-help", "-scanbus",
                                                               "dev=0,0,0 -prcap", "dev=0,0,0 -inq"}));
  EXPECT_EQ(calls("bin/REVuvodAzaz"),
            (std::vector<std::string>{"-listIDEDevices", "-prepareDevice dev=" + path("dev/scd0") + " uid=0"}));
  // The gracetime the tool offers wins again after the editor's values were reset.
  config->activateConfigured();
  EXPECT_EQ(config->getActiveInt("gracetime"), 2);
}

TEST_F(ReloadTest, MkisofsNeedsNoRootRightsOnlyAReadableCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root tools must belong to root";
  installTools();
  ::chmod(path("tools/mkisofs").c_str(), 0755);
  EXPECT_EQ(reload()->errorText(), "");
  std::filesystem::remove(path("tools/mkisofs"));
  // A new Config is built for the second case, so its error cannot be left over from the passing
  // reload.
  std::unique_ptr<Config> config = reload();
  EXPECT_EQ(config->errorText(), "The tool mkisofs (" + path("tools/mkisofs") + ") does not exist");
  EXPECT_EQ(config->errorHelp(), "/config/tools.html#mkisofs");
}

TEST_F(ReloadTest, DaemonRunningAsAnotherUserChecksNoTool) {
  installTools();
  write("passwd", "root:x:0:0::/root:/bin/sh\nnobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
  write("group", "root:x:0:\nnogroup:x:65534:\n");
  write("etc/config-root", "user nobody\ngroup nogroup\n");
  // For an account with id 65534 the configured user would match the process, and the mismatch
  // this test relies on would not arise.
  if (::geteuid() == 65534) GTEST_SKIP() << "the test runs as nobody";
  std::unique_ptr<Config> config = reload();
  EXPECT_EQ(config->errorText(), "Cannot set user \"nobody\" and group \"nogroup\"");
  EXPECT_EQ(config->errorHelp(), "Restart TAVserver as root by [/etc/init.d/TAVserver restart]");
  EXPECT_EQ(config->errorPriority(), 100);
  // Only the version run that goes to the log happened.
  EXPECT_EQ(calls("tools/cdrecord"), std::vector<std::string>{"-version"});
  EXPECT_TRUE(calls("bin/growisofs").empty());
}

TEST_F(ReloadTest, LogShowsTheItemsButNotThePasswordField) {
  installTools();
  // The account mismatch ends this reload early, so the test needs no root rights and shows that
  // the items are logged even when the reload fails.
  write("etc/config-root", "user alice\ngroup staff\n");
  std::unique_ptr<Config> config = makeConfig("logLevel 5\npassword secret123\nmaxCopies 7\n");
  Log::instance().open(false);
  config->reload();
  Log::instance().close();
  std::string log = read("log/log");
  EXPECT_NE(log.find("Config::reload() started"), std::string::npos);
  EXPECT_NE(log.find("\"password\" \"(hidden)\""), std::string::npos);
  // The main file does not set simulation, so the log has to list items at their defaults too.
  EXPECT_NE(log.find("\"simulation\" \"false\""), std::string::npos);
  EXPECT_EQ(log.find("secret123"), std::string::npos);
  EXPECT_NE(log.find("reload(): Cannot set user \"alice\" and group \"staff\""), std::string::npos);
}

TEST_F(ReloadTest, MissingSpoolDirStopsBeforeTheTools) {
  installTools();
  // filesystem::remove deletes a directory only when it is empty, so nothing may be written to
  // spool before this.
  std::filesystem::remove(path("spool"));
  std::unique_ptr<Config> config = reload();
  EXPECT_EQ(config->errorText(), "spoolDir " + path("spool") + " does not exist");
  EXPECT_EQ(config->errorHelp(), "");
  EXPECT_TRUE(calls("bin/growisofs").empty());
}

TEST_F(ReloadTest, FirstFailingCheckStopsTheReload) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root tools must belong to root";
  installTools();
  std::filesystem::remove(path("bin/sox"));
  std::unique_ptr<Config> config = makeConfig();
  // The error of the failing check, at priority 100, has to replace this notice of priority 50.
  config->setError(50, "an older notice");
  config->reload();
  EXPECT_EQ(config->errorText(), "The tool sox (" + path("bin/sox") + ") does not exist");
  EXPECT_EQ(config->errorHelp(), "/config/tools.html#sox");
  EXPECT_EQ(config->errorPriority(), 100);
  // The single -version run is the one for the log, so sox is checked before cdrecord.
  EXPECT_EQ(calls("tools/cdrecord"), std::vector<std::string>{"-version"});

  // Without audio CDs sox is not needed.
  config = reload("audioCDSupport off\n");
  EXPECT_EQ(config->errorText(), "");
}

TEST_F(ReloadTest, RunningAsRootSkipsTheAccessAndOwnershipChecks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  installTools();
  write("etc/accounts", "");
  ::chmod(path("etc/accounts").c_str(), 0);
  ::chmod(path("etc/config").c_str(), 0);
  ::chown(path("spool").c_str(), 4243, 4242);
  ::chown(path("projects").c_str(), 4243, 4242);
  ::chmod(path("projects").c_str(), 0);
  // makeConfig() writes etc/config again, which is why the mode is taken away once more before the
  // reload.
  std::unique_ptr<Config> config = makeConfig();
  ::chmod(path("etc/config").c_str(), 0);
  config->reload();
  EXPECT_EQ(config->errorText(), "");
  EXPECT_EQ(config->writerCount(), 1);

  // The log directory is checked for root too.
  ::chmod(path("log").c_str(), 0100);
  // Mode 0100 leaves the owner only the search bit. The same Config just passed, so the error
  // comes from this change alone.
  config->reload();
  EXPECT_EQ(config->errorText(),
            "logDir " + path("log") + " or a file below it is not read and/or writable by the user \"root\"");
  EXPECT_EQ(config->errorHelp(), "Try one of\n<ul>\n<li>change <a href=\"/config/directories.html\">logDir</a></li>\n"
                                 "<li>run<br>[chown root " + path("log") + " -R]</li></ul>");
}

TEST_F(ReloadTest, SimulationNeedsNoRootToolsAndLeavesRawDevicesAlone) {
  installTools("bin/cdrecord-dummy", false);
  // With neither scd0 nor sr0 present, rawDeviceFor() still returns the scd0 path. The drive
  // therefore keeps a raw device name and the detection does not stop with "Cannot find writer".
  std::filesystem::remove(path("dev/scd0"));
  std::unique_ptr<Config> config = makeConfig("simulation on\n");
  config->reload();
  EXPECT_EQ(config->errorText(), "");
  EXPECT_EQ(config->writerCount(), 1);
  // Unlike in the complete reload above, no -prepareDevice call follows the listing.
  EXPECT_EQ(calls("bin/REVuvodAzaz"), std::vector<std::string>{"-listIDEDevices"});
  // The internal cdrecord is only run for the log; the simulated one is checked.
  EXPECT_EQ(calls("bin/cdrecord-dummy"),
            (std::vector<std::string>{"-version", "-help", "-scanbus", "dev=0,0,0 -prcap", "dev=0,0,0 -inq"}));

  // The mkisofs copy must still be there.
  std::filesystem::remove(path("tools/mkisofs"));
  config->reload();
  EXPECT_EQ(config->errorText(), "The tool mkisofs (" + path("tools/mkisofs") + ") does not exist");
}

TEST_F(ReloadTest, PendingNoticeAndOldErrorsAreClearedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root tools must belong to root";
  installTools();
  std::unique_ptr<Config> config = makeConfig();
  // The tools pass their checks throughout this test, so whether a text survives depends only on
  // the clearing at the start of a reload.
  config->setError(95, "Reload config pending");
  config->reload();
  EXPECT_EQ(config->errorText(), "");

  config->setError(100, "Error in config: line 1");
  config->reload();
  EXPECT_EQ(config->errorText(), "");

  // A notice of lower priority and another text stays while the checks pass.
  config->setError(40, "Something else");
  config->reload();
  EXPECT_EQ(config->errorText(), "Something else");
}

TEST_F(ReloadTest, OldOgg123IsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root tools must belong to root";
  installTools();
  // The output begins with two carriage returns, yet the expected message starts directly with the
  // tool's name, so they must not end up in the version text.
  tool("bin/ogg123").on("--version", "\r\rogg123 from vorbis-tools 1.0rc3\n").install();
  // ogg123 is not among the supporting tools, and the other tests pass without it because only
  // this one turns oggDecoding on.
  std::unique_ptr<Config> config = reload("oggDecoding on\n");
  EXPECT_EQ(config->errorText(), "ogg123 from vorbis-tools 1.0rc3 does not work with Spindlecast. Get 1.0!");
  EXPECT_EQ(config->errorHelp(), "/config/error/ogg123.html");
}

// The installed wodim and genisoimage on a machine without drives: the
// reload ends as on a server whose drives are missing.
TEST_F(ReloadTest, RealToolsWithoutADriveReportTheMissingWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "the internal tools must belong to root";
  for (const char* installed : {"/usr/bin/wodim", "/usr/bin/genisoimage", "/usr/bin/growisofs", "/usr/bin/dvd+rw-format",
                                "/usr/bin/dvd+rw-mediainfo"}) {
    if (::access(installed, X_OK) != 0) GTEST_SKIP() << installed << " is not installed";
  }
  // These two are copied rather than linked because chmod follows symbolic links and would
  // otherwise change the mode of the installed programs. The tools linked below keep their modes.
  std::filesystem::copy_file("/usr/bin/wodim", path("tools/cdrecord"));
  std::filesystem::copy_file("/usr/bin/genisoimage", path("tools/mkisofs"));
  ::chmod(path("tools/cdrecord").c_str(), 04750);
  ::chmod(path("tools/mkisofs").c_str(), 04750);
  for (const char* name : {"growisofs", "dvd+rw-format", "dvd+rw-mediainfo"}) {
    std::filesystem::create_symlink(std::string("/usr/bin/") + name, path(std::string("bin/") + name));
  }
  // With no IDE drive listed, the result of the first scan stands; a listed drive would reset
  // scanFailed and lead to a second scan over ATAPI.
  tool("bin/REVuvodAzaz").on("-listIDEDevices", "").install();
  for (const char* helper : {"bin/setScheduler", "bin/TAVverify"}) {
    tool(helper).install();
    ::chmod(path(helper).c_str(), 04750);
  }
  // No sox is placed in this tree, so audio CD support has to be off for the reload to reach the
  // writer detection.
  std::unique_ptr<Config> config = makeConfig("audioCDSupport off\ngracetime 9\n");
  config->reload();
  // Which text appears depends on the machine: the first when the scan exits with an error, the
  // second when it succeeds but lists no drive. Both are thrown with the same help.
  EXPECT_TRUE(config->errorText() == "Error running \"cdrecord -scanbus\"" ||
              config->errorText() == "Cannot autodetect a writer.")
      << config->errorText();
  EXPECT_EQ(config->errorHelp(),
            "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!");
  EXPECT_EQ(config->writerCount(), 0);
  EXPECT_EQ(config->toolIdentification(ToolId::kMkisofs), "genisoimage 1.1.11 (Linux)");
  EXPECT_EQ(config->toolIdentification(ToolId::kDvdRwTools), "growisofs 7.1");
  // The probe ran; its value comes into force with a reload that passes.
  EXPECT_EQ(config->item(config->indexOf("gracetime")).configuredValue, ConfigValue(2));
  EXPECT_EQ(config->getActiveInt("gracetime"), 9);
}

}  // namespace
}  // namespace tav
