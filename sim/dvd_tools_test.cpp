// The stand-ins for growisofs, dvd+rw-format and cdrdao on a simulated
// machine: their command lines as the server builds them, their output
// byte for byte where the tools' formats are fixed, and the medium after.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sim/test_support.h"

namespace tav::sim {
namespace {

using testing::buildProgram;
using testing::isoFile;
using testing::CapturedRun;
using testing::TempMachine;

class DvdToolsTest : public ::testing::Test {
 protected:
  // MKISOFS is set explicitly because the program name appears in the "Executing" line the tests
  // compare. `cwd` matters to runs that pass "." as the pathspec: it decides which tree is
  // written.
  CapturedRun growisofs(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> full{buildProgram("growisofs-dummy")};
    full.insert(full.end(), args.begin(), args.end());
    return testing::runCaptured(full, {"MKISOFS=genisoimage"}, cwd);
  }
  // The locale is a parameter because the plus-minus sign in the banner is encoded to suit it.
  CapturedRun format(const std::vector<std::string>& args, const std::string& locale = "C.UTF-8") {
    std::vector<std::string> full{buildProgram("dvd+rw-format-dummy")};
    full.insert(full.end(), args.begin(), args.end());
    return testing::runCaptured(full, {"LC_ALL=" + locale});
  }
  std::string tree(const std::string& name, const std::string& file, const std::string& contents) {
    std::string dir = machine_.scratch(name);
    tav::test::writeFile(dir + "/" + file, contents);
    return dir;
  }
  // Goes through the tavsim tool and returns the path of the extracted image, so the checks on
  // files see what is really on the medium and not only what the state says.
  std::string extract(int drive) {
    std::string path = machine_.scratch("out") + "/disc" + std::to_string(drive) + ".iso";
    machine_.tavsim({"extract", std::to_string(drive), path});
    return path;
  }

  // The order gives the drive numbers: 0 is the CD writer, 1 the DVD writer and 2 the read-only
  // drive, reached as /dev/scd0 to /dev/scd2 or 0,0,0 to 0,2,0.
  TempMachine machine_{{"cd", "dvd", "rom"}, 200};
};

TEST_F(DvdToolsTest, GrowisofsAnswersVersionAndUsageLikeTheRealOne) {
  CapturedRun v = growisofs({"-version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "* growisofs by <appro@fy.chalmers.se>, version 7.1,\n"
                   "  front-ending to genisoimage: genisoimage 1.1.11 (Linux)\n");
  CapturedRun none = growisofs({"dir"});
  // A refused start exits with 128 plus the errno: EINVAL is 22 and gives 150, ENOENT is 2 and
  // gives 130 below.
  EXPECT_EQ(none.status, 150);
  EXPECT_EQ(none.err, "growisofs: previous \"session\" device is not specified, do use -M or -Z option\n");
  CapturedRun missing = growisofs({"-Z", "/dev/scd7", "-use-the-force-luke=notray", "."});
  EXPECT_EQ(missing.status, 130);
  EXPECT_EQ(missing.err, ":-( unable to open64(\"/dev/scd7\",O_RDONLY): No such file or directory\n");
  // The drive is looked up before the image file is opened, so the message is about the device
  // even though image.iso does not exist either. With a source given, the text repeats the whole
  // DEVICE=SOURCE word.
  CapturedRun image = growisofs({"-Z", "/dev/scd7=image.iso"});
  EXPECT_EQ(image.status, 130);
  EXPECT_EQ(image.err, ":-( \"/dev/scd7=image.iso\": unexpected errno:No such file or directory\n");
}

TEST_F(DvdToolsTest, GrowisofsWritesAndGrowsADvdPlusRw) {
  machine_.tavsim({"insert", "1", "DVD+RW"});
  // 12 MB take about 8.7 simulated seconds at 1x (1385000 bytes a second), enough for the progress
  // report that comes every 3.3 seconds to appear.
  std::string first = tree("first", "one.txt", std::string(12000000, 'a'));
  CapturedRun r = growisofs({"-Z", "/dev/scd1", "-use-the-force-luke=notray", "-speed=1", "-R", "-J", "-volid", "ONE", "."},
                          first);
  ASSERT_EQ(r.status, 0) << r.err;
  // The options meant for growisofs itself (-Z, -speed, the force option) are absent from the
  // genisoimage command; the rest keep their order.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "Executing 'genisoimage -R -J -volid ONE . | builtin_dd of=/dev/scd1 obs=32k seek=0'\n");
  // Only the first progress line has this form, with speed 0 and an unknown remaining time; later
  // lines carry figures.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n {3,}[0-9]+/[0-9]+ \\( ?[0-9]+\\.[0-9]%\\) @0x, remaining \\?\\?:\\?\\? "
                                                  "RBU 100\\.0% UBU   0\\.0%\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nbuiltin_dd: [0-9]+\\*2KB out @ average 1\\.0x1352KBps\n$"))) << r.out;
  EXPECT_NE(r.err.find("/dev/scd1: pre-formatting blank DVD+RW...\n"
                       "/dev/scd1: \"Current Write Speed\" is 1.0x1352KBps.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" extents written ("), std::string::npos);  // mkisofs's own stderr
  // With "notray" no "reloading tray" line follows, so the lead-out message ends the output.
  std::string tail = "/dev/scd1: flushing cache\n/dev/scd1: stopping de-icing\n/dev/scd1: writing lead-out\n";
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);

  long size = machine_.state(1).medium.tracks.at(0).size;
  // A new session starts on a 32 KB boundary, which is 16 blocks: a size of 6040 becomes 6048, and
  // the command then shows seek=378, counted in units of 32 KB.
  long next = (size + 15) / 16 * 16;
  std::string second = tree("second", "two.txt", "two\n");
  CapturedRun m = growisofs({"-M", "/dev/scd1", "-use-the-force-luke=notray", "-R", "-J", "."}, second);
  ASSERT_EQ(m.status, 0) << m.err;
  // The match stops at /dev/fd/ because the descriptor number that follows depends on the process.
  EXPECT_NE(m.out.find(" -R -J -C 16," + std::to_string(next) + " -M /dev/fd/"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find(". | builtin_dd of=/dev/scd1 obs=32k seek=" + std::to_string(next / 16) + "'\n"), std::string::npos);
  std::string disc = extract(1);
  // The old file must still be found through the descriptors at the start of the disc, which the
  // second run has replaced with its own.
  EXPECT_EQ(isoFile(disc, "/one.txt"), std::string(12000000, 'a'));
  EXPECT_EQ(isoFile(disc, "/two.txt"), "two\n");
}

TEST_F(DvdToolsTest, GrowisofsWritesAnImageFileOntoADvdR) {
  machine_.tavsim({"insert", "1", "DVD-R"});
  std::string image = machine_.makeIso("img", {{"r.txt", "dvd-r\n"}});
  CapturedRun r = growisofs({"-Z", "/dev/scd1=" + image, "-use-the-force-luke=notray"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "Executing 'builtin_dd if=" + image + " of=/dev/scd1 obs=32k seek=0'\n");
  // A DVD-R is written sequentially, so it gets the RMA and closing messages in place of the
  // lead-out of a DVD+RW.
  EXPECT_NE(r.err.find("/dev/scd1: flushing cache\n/dev/scd1: updating RMA\n/dev/scd1: closing session\n"),
            std::string::npos);
  EXPECT_EQ(isoFile(extract(1), "/r.txt"), "dvd-r\n");
  // A written disc is not overwritten without the force option.
  CapturedRun again = growisofs({"-Z", "/dev/scd1=" + image, "-use-the-force-luke=notray"});
  // 144 is 128 + EBUSY (16). The first run closed only the session, not the disc; a closed disc
  // would be refused earlier with another message.
  EXPECT_EQ(again.status, 144);
  EXPECT_NE(again.err.find("FATAL: /dev/scd1 already carries isofs!\n"), std::string::npos);
}

TEST_F(DvdToolsTest, GrowisofsCopiesTheMediumOfAMasterDrive) {
  std::string master = machine_.makeIso("master", {{"m.txt", "master\n"}});
  machine_.tavsim({"insert", "2", "CD-ROM", "--image=" + master});
  machine_.tavsim({"insert", "1", "DVD+RW"});
  CapturedRun r = growisofs({"-Z", "/dev/scd1=/dev/scd2", "-use-the-force-luke=notray"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Executing 'builtin_dd if=/dev/scd2 of=/dev/scd1 obs=32k seek=0'\n");
  std::string masterBytes = tav::test::readFile(master);
  // Compares only as many bytes as the master has; the exact length is covered by the track size
  // below.
  EXPECT_EQ(tav::test::readFile(extract(1)).substr(0, masterBytes.size()), masterBytes);
  ASSERT_EQ(machine_.state(1).medium.tracks.size(), 1u);
  EXPECT_EQ(machine_.state(1).medium.tracks[0].size, static_cast<long>(masterBytes.size() / 2048));

  // growisofs opens its source first: an empty master drive writes nothing.
  for (const char* change : {"open", "remove"}) {
    // A fresh disc for each turn, so that an empty track list proves that this run wrote nothing.
    machine_.tavsim({"insert", "1", "DVD+RW"});
    machine_.tavsim({change, "2"});
    CapturedRun empty = growisofs({"-Z", "/dev/scd1=/dev/scd2", "-use-the-force-luke=notray"});
    // 128 + ENOMEDIUM (123). The refusal comes before the "Executing" line, hence the empty
    // standard output.
    EXPECT_EQ(empty.status, 251) << change;
    EXPECT_EQ(empty.err, ":-( unable to open64(\"/dev/scd2\",O_RDONLY): No medium found\n");
    EXPECT_EQ(empty.out, "");
    EXPECT_TRUE(machine_.state(1).medium.tracks.empty());
  }
}

// One failing run. The medium is inserted anew for each case, and `fault` is empty where the
// medium itself is the reason, as with a CD-R in the DVD writer. `message` is looked for inside
// the error output, since other lines may surround it.
struct GrowisofsFault {
  const char* setup;  // medium to insert ("" for none), or a fault to arm
  const char* fault;
  int status;
  const char* message;
};

// Refusals before writing give 128 plus an errno (ENOSPC 28 gives 156, EMEDIUMTYPE 124 gives 252),
// while an error during the write gives plain EIO, 5.
TEST_F(DvdToolsTest, GrowisofsFailsAsTheRealOneDoes) {
  const GrowisofsFault cases[] = {
      {"DVD+RW", "open", 130, ":-( unable to open64(\"/dev/scd1\",O_RDONLY): No such file or directory\n"},
      {"DVD+RW", "no-medium", 251, ":-( no media mounted, exiting...\n"},
      {"DVD+RW", "write-error", 5, ":-[ WRITE@LBA="},
      {"DVD+RW", "may-not-fit", 156, ":-( /dev/scd1: 300 blocks are free, "},
      {"CD-R", "", 252, ":-( /dev/scd1: media is not recognized as recordable DVD: 9\n"},
  };
  // About 1954 blocks of file data, more than the 300 that "may-not-fit" leaves free and enough to
  // pass block 512, where a write error without a number strikes.
  std::string source = tree("src", "big.bin", std::string(4000000, 'b'));
  for (const GrowisofsFault& c : cases) {
    machine_.tavsim({"insert", "1", c.setup});
    if (*c.fault) machine_.tavsim({"fault", "1", c.fault});
    CapturedRun r = growisofs({"-Z", "/dev/scd1", "-use-the-force-luke=notray", "-R", "."}, source);
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.fault << "\n" << r.err;
  }
  machine_.tavsim({"insert", "1", "DVD+RW"});
  // The disc has just been inserted blank, so there is no volume descriptor to continue from.
  CapturedRun merge = growisofs({"-M", "/dev/scd1", "-use-the-force-luke=notray", "-R", "."}, source);
  EXPECT_EQ(merge.status, 150);
  EXPECT_EQ(merge.err, ":-( unable to pread64(2) primary volume descriptor: Input/output error\n"
                       "    you most likely want to use -Z option.\n");
}

TEST_F(DvdToolsTest, GrowisofsBlanksWithZeros) {
  machine_.tavsim({"insert", "1", "DVD+RW"});
  std::string source = tree("src", "x.txt", "x\n");
  // Something has to be recorded first, or the empty track list at the end would prove nothing.
  ASSERT_EQ(growisofs({"-Z", "/dev/scd1", "-use-the-force-luke=notray", "."}, source).status, 0);
  // Zeroing covers the whole disc: 2295104 blocks are about 4.7 GB, some 424 simulated seconds
  // even at 8x, so the simulated clock has to run much faster.
  machine_.tavsim({"speedup", "100000"});
  CapturedRun r = growisofs({"-Z", "/dev/scd1=/dev/zero", "-use-the-force-luke", "-speed=8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("builtin_dd: 2295104*2KB out @ average "), std::string::npos) << r.out;
  EXPECT_EQ(machine_.state(1).medium.status, DiscStatus::Blank);
  EXPECT_TRUE(machine_.state(1).medium.tracks.empty());
}

TEST_F(DvdToolsTest, DvdFormatRedrawsItsProgressWithBackspaces) {
  CapturedRun usage = format({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.err, "* BD/DVD\xC2\xB1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n"
                       "- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]]\n"
                       "         [-ssa[=none|default|max|XXXm]] /dev/dvd\n");
  // In the C locale the sign is the single byte B1 where UTF-8 has C2 B1, so these ten characters
  // are ten bytes.
  EXPECT_EQ(format({}, "C").err.substr(0, 10), "* BD/DVD\xB1R");
  CapturedRun missing = format({"/dev/scd7"});
  // A device that cannot be opened still gives status 0; only the error text tells of the failure.
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.err.find(":-( unable to open(\"/dev/scd7\"): No such file or directory\n"), std::string::npos);

  machine_.tavsim({"insert", "1", "DVD+RW"});
  CapturedRun r = format({"/dev/scd1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find("\b\b\b\b5.0%")),
            "* BD/DVD\xC2\xB1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n"
            "* 4.7GB DVD+RW media detected.\n"
            "* formatting .\b0.0%\b|\b/");
  // Twelve bytes: five backspaces over a two-digit percentage such as "95.0%", then "100.0%" and
  // the newline.
  EXPECT_EQ(r.err.substr(r.err.size() - 12), "\b\b\b\b\b100.0%\n");
  EXPECT_TRUE(machine_.state(1).medium.formatted);

  CapturedRun again = format({"/dev/scd1"});
  EXPECT_NE(again.err.find("- media is already formatted, lead-out is currently at\n"), std::string::npos);
  // -gui prints each step on its own line without backspaces, and -force is needed because the
  // disc was formatted above.
  CapturedRun gui = format({"-force", "-gui", "/dev/scd1"});
  EXPECT_NE(gui.err.find("\n* formatting 0.0%\n* formatting 5.0%\n"), std::string::npos) << gui.err;
  machine_.tavsim({"insert", "1", "DVD-RW"});
  EXPECT_NE(format({"/dev/scd1"}).err.find("* 4.7GB DVD-RW media in Sequential mode detected.\n"), std::string::npos);
  EXPECT_TRUE(machine_.state(1).medium.formatted);
}

TEST_F(DvdToolsTest, CdrdaoCopiesTheMasterOntoTheBlankDisc) {
  std::string image = machine_.makeIso("master", {{"m.txt", "master\n"}});
  machine_.tavsim({"insert", "2", "CD-ROM", "--image=" + image});
  machine_.tavsim({"insert", "0", "CD-R"});
  std::vector<std::string> args{buildProgram("cdrdao-dummy"), "copy", "-n", "--on-the-fly", "--source-driver",
                                "generic-mmc-raw", "--driver", "generic-mmc", "--speed", "8", "-v", "2",
                                "--source-device", "0,2,0", "--device", "0,0,0"};
  CapturedRun r = testing::runCaptured(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  long blocks = machine_.state(2).medium.tracks.at(0).size;
  char msf[64];
  // A CD has 75 blocks to the second, so 174 blocks read 00:02:24. The fixed "00" minutes hold as
  // long as the image stays below 4500 blocks.
  std::snprintf(msf, sizeof msf, "00:%02ld:%02ld", blocks / 75, blocks % 75);
  char size[16];
  std::snprintf(size, sizeof size, "(%6ld)", blocks);
  // Everything before the power calibration is compared byte for byte; the later output is only
  // searched for the lines that matter.
  EXPECT_EQ(r.err.substr(0, r.err.find("Executing power")),
            "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n"
            "0,0,0: TAVSIM CD-RW SIM-4824\tRev: 1.00\n"
            "Using driver: Generic SCSI-3/MMC - Version 2.0 (options 0x0000)\n\n"
            "0,2,0: TAVSIM CD-ROM SIM-52\tRev: 1.00\n"
            "Using driver: Generic SCSI-3/MMC (raw writing) - Version 2.0 (options 0x0000)\n\n\n"
            "Track   Mode    Flags  Start                Length\n"
            "------------------------------------------------------------\n"
            " 1      DATA    4      00:00:00(     0)     " + std::string(msf) + size + "\n" +
            "Leadout DATA    4      " + msf + size + "\n\n" +
            "Starting on-the-fly CD copy at speed 8...\n");
  EXPECT_NE(r.err.find("Wrote " + std::to_string(blocks) + " blocks. Buffer fill min 100%/max 100%.\nFlushing cache...\n"
                       "On-the-fly CD copying finished successfully.\n"),
            std::string::npos);
  EXPECT_EQ(isoFile(extract(0), "/m.txt"), "master\n");
  EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Closed);

  machine_.tavsim({"insert", "0", "CD-R"});
  // Position 4 lies after the program, "copy", "-n" and "--on-the-fly", so the new option does not
  // come between another option and its value.
  args.insert(args.begin() + 4, "--simulate");
  CapturedRun sim = testing::runCaptured(args);
  EXPECT_EQ(sim.status, 0);
  EXPECT_NE(sim.err.find("Starting on-the-fly CD copy simulation at speed 8...\n"), std::string::npos);
  EXPECT_NE(sim.err.find("Simulation finished successfully.\n"), std::string::npos);
  // A simulated copy reports success but must leave the disc as it was.
  EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Blank);

  CapturedRun usage = testing::runCaptured({buildProgram("cdrdao-dummy"), "--version"});
  EXPECT_EQ(usage.status, 1);
  // "--version" is taken for an unknown command. Searching backwards from position 0 makes this a
  // test of the beginning only, as the rest of the usage text is not compared.
  EXPECT_EQ(usage.err.rfind("Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n"
                            "ERROR: Illegal command: --version\n\nUsage: cdrdao <command> [options] [toc-file]\n",
                            0),
            0u);
  CapturedRun missing = testing::runCaptured({buildProgram("cdrdao-dummy"), "copy", "--source-device", "0,2,0", "--device", "/dev/sr9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("ERROR: Unable to open SCSI device /dev/sr9: No such file or directory.\n"), std::string::npos);
}

TEST_F(DvdToolsTest, MediainfoReportsTheDvdAndItsStateLikeTheRealOne) {
  auto mediainfo = [&](const std::string& device) {
    return testing::runCaptured({buildProgram("dvd+rw-mediainfo-dummy"), device});
  };
  // Nothing has been inserted into drive 1 yet, so this is the empty drive: 128 + ENOMEDIUM gives
  // 251.
  CapturedRun none = mediainfo("/dev/scd1");
  EXPECT_EQ(none.status, 251);
  EXPECT_EQ(none.err, ":-( no media mounted, exiting...\n");
  machine_.tavsim({"insert", "0", "CD-RW"});
  CapturedRun cd = mediainfo("/dev/scd0");
  EXPECT_EQ(cd.status, 252);
  EXPECT_EQ(cd.err, ":-( non-DVD media mounted, exiting...\n");
  EXPECT_EQ(mediainfo("/dev/scd9").status, 130);

  machine_.tavsim({"insert", "1", "DVD+RW"});
  CapturedRun blank = mediainfo("/dev/scd1");
  EXPECT_EQ(blank.status, 0) << blank.err;
  EXPECT_NE(blank.out.find("\n Mounted Media:         1Ah, DVD+RW\n"), std::string::npos) << blank.out;
  EXPECT_NE(blank.out.find("\n Disc status:           blank\n"), std::string::npos);
  EXPECT_NE(blank.out.find("\n Track State:           invisible incremental\n"), std::string::npos);

  machine_.tavsim({"insert", "1", "DVD-R", "--image=" + machine_.makeIso("img", {{"r.txt", "dvd-r\n"}})});
  CapturedRun written = mediainfo("/dev/scd1");
  EXPECT_NE(written.out.find("\n Mounted Media:         11h, DVD-R Sequential\n"), std::string::npos) << written.out;
  // Once an image is on the disc, the word must be gone from the whole report, disc status and
  // track state alike.
  EXPECT_EQ(written.out.find("blank"), std::string::npos) << written.out;
}

}  // namespace
}  // namespace tav::sim
