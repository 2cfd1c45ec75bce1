// The real cdrecord (wodim), readom and genisoimage against the emulated
// drives, through the wrapper programs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "sim/test_support.h"

namespace tav::sim {
namespace {

using testing::buildProgram;
using testing::isoFile;
using testing::readFile;
using testing::CapturedRun;
using testing::TempMachine;

// The inquiry test expects this text at the very start of stderr, so a line printed ahead of it,
// or one changed character, fails that test.
const char kPseudoScsiWarning[] =
    "WARNING: the deprecated pseudo SCSI syntax found as device specification.\n"
    "Support for that may cease in the future versions of wodim. For now,\n"
    "the device will be mapped to a block device file where possible.\n"
    "Run \"wodim --devices\" for details.\n";

// The arguments are taken by value so that the program's path can be put in front as args[0]
// without changing the caller's list.
CapturedRun cdrecord(std::vector<std::string> args) {
  args.insert(args.begin(), buildProgram("cdrecord-dummy"));
  return testing::runCaptured(args);
}

// A linear congruential generator whose unsigned arithmetic wraps around, so the same size and
// seed give the same bytes on each run. Bits 16 to 23 of the state become the byte, because the
// low bits of such a generator repeat after short periods.
std::string randomData(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

class CdrecordTest : public ::testing::Test {
 protected:
  // Writes a session with the usual options of a multi-session data write.
  CapturedRun write(const std::string& image, const std::vector<std::string>& extra = {}, int grace = 0) {
    // The order matters: the extra options go in ahead of -data, and the image comes last as the
    // track to write. Without -multi among the extras the disc ends up closed, which the blanking
    // and delay tests rely on.
    std::vector<std::string> args{"dev=0,0,0", "gracetime=" + std::to_string(grace), "-tao", "speed=8", "-v"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-data", image});
    return cdrecord(args);
  }

  // googletest builds a new fixture object for each test, so no test shares this object with
  // another.
  TempMachine machine_;
};

TEST_F(CdrecordTest, InquiryAndScanShowTheSimulatedDrives) {
  CapturedRun inq = cdrecord({"dev=0,0,0", "-inq"});
  EXPECT_EQ(inq.status, 0);
  EXPECT_EQ(inq.out,
            "Device type    : Removable CD-ROM\n"
            "Version        : 0\n"
            "Response Format: 2\n"
            "Capabilities   : \n"
            "Vendor_info    : 'TAVSIM  '\n"
            "Identification : 'CD-RW SIM-4824  '\n"
            "Revision       : '1.00'\n"
            "Device seems to be: Generic mmc CD-RW.\n");
  // Searching backwards from position 0 can match only at the start of the text, so this is a
  // prefix test; what follows the warning is left open.
  EXPECT_EQ(inq.err.rfind(kPseudoScsiWarning, 0), 0u) << inq.err;

  CapturedRun scan = cdrecord({"-scanbus"});
  EXPECT_EQ(scan.status, 0);
  // Only the part before the third address is compared, so the listing of the unused addresses
  // does not matter. If that address were missing, find would give npos and the whole output would
  // be compared.
  EXPECT_EQ(scan.out.substr(0, scan.out.find("\t0,2,0")),
            "scsibus0:\n"
            "\t0,0,0\t  0) 'TAVSIM  ' 'CD-RW SIM-4824  ' '1.00' Removable CD-ROM\n"
            "\t0,1,0\t  1) 'TAVSIM  ' 'DVD+-RW SIM-2016' '1.00' Removable CD-ROM\n");

  CapturedRun prcap = cdrecord({"dev=0,1,0", "-prcap"});
  EXPECT_NE(prcap.out.find("  Does write DVD-R media\n"), std::string::npos);
  EXPECT_NE(prcap.out.find("  Does support Buffer-Underrun-Free recording\n"), std::string::npos);
  EXPECT_NE(cdrecord({"dev=0,0,0", "-prcap"}).out.find("  Does not read DVD-ROM media\n"), std::string::npos);
}

TEST_F(CdrecordTest, WritesAnImageThatReadsBackTheSame) {
  machine_.tavsim({"insert", "0", "CD-R"});
  std::string data = randomData(3000000, 7);
  std::string image = machine_.makeIso("one", {{"a.bin", data}, {"sub/h.txt", "hello\n"}});
  // The grace time of 1 second makes the countdown appear in the output, which is checked below;
  // the other tests use 0.
  CapturedRun r = write(image, {"driveropts=burnfree", "-multi"}, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"), std::string::npos);
  EXPECT_NE(r.out.find("Last chance to quit, starting real write in    1 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b"
                       "   0 seconds. Operation starts.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\rTrack 01:    0 of    3 MB written."), std::string::npos);
  // The fifo level, the buffer level and the final speed depend on the run's timing, so a pattern
  // stands in for their digits.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\rTrack 01:    3 of    3 MB written \\(fifo +[0-9]+%\\) "
                                                  "\\[buf +[0-9]+%\\] +[0-9.]+x\\.\n")))
      << r.out;
  // 1642 sectors of 2048 bytes are 3362816 bytes: the 3000000 random bytes plus the file system
  // around them.
  EXPECT_NE(r.out.find("Track 01: Total bytes read/written: 3362816/3362816 (1642 sectors).\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nFixating...\n"), std::string::npos);
  EXPECT_NE(r.err.find("Speed set to 1416 KB/s\n"), std::string::npos) << r.err;

  std::string extracted = machine_.scratch("out") + "/disc.iso";
  machine_.tavsim({"extract", "0", extracted});
  // The extracted disc is longer than the image, because the drive adds 2 run-out blocks to the
  // track. Only the leading part, as long as the image, can be equal.
  EXPECT_EQ(readFile(extracted).substr(0, readFile(image).size()), readFile(image));
  EXPECT_EQ(isoFile(extracted, "/a.bin"), data);
  // The end of the sector range is exclusive: 0-1642 reads sectors 0 to 1641, which is exactly the
  // image without the run-out blocks.
  CapturedRun readBack = testing::runCaptured({buildProgram("readcd-dummy"), "dev=0,0,0", "sectors=0-1642", "f=-"});
  EXPECT_EQ(readBack.status, 0);
  EXPECT_EQ(readBack.out, readFile(image));
  EXPECT_NE(readBack.err.find("addr:     1642\n"), std::string::npos);

  // What the disc looks like to the next runs.
  CapturedRun toc = cdrecord({"dev=0,0,0", "-toc"});
  // The lead-out lies at 1642 + 2 run-out blocks = 1644. The value in parentheses counts 512-byte
  // units, 1644 * 4 = 6576, and the time includes the 150-block offset: 1794 blocks are 23 seconds
  // and 69 frames at 75 per second.
  EXPECT_NE(toc.out.find("first: 1 last 1\n"
                         "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n"
                         "track:lout lba:      1644 (     6576) 00:23:69 adr: 1 control: 4 mode: -1\n"),
            std::string::npos)
      << toc.out;
  // The next session starts 11400 blocks behind the end of the first one: 1644 + 11400 = 13044.
  EXPECT_EQ(cdrecord({"dev=0,0,0", "-msinfo"}).out, "0,13044\n");
}

TEST_F(CdrecordTest, AppendsASecondSessionAtItsRealPlace) {
  machine_.tavsim({"insert", "0", "CD-R"});
  std::string first = machine_.makeIso("first", {{"one.txt", "first session\n"}});
  ASSERT_EQ(write(first, {"-multi"}).status, 0);
  // wodim pads a track to 300 blocks; the drive adds 2 run-out blocks.
  ASSERT_EQ(machine_.state(0).medium.tracks.at(0).size, 302);
  // 302 blocks + 11400 = 11702. This number is repeated below as the start of the second session,
  // so a change in padding or run-out moves all of those expectations.
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-msinfo"}).out, "0,11702\n");

  // The new session merges the old one, read through the drive address.
  std::string source = machine_.scratch("second.src");
  tav::test::writeFile(source + "/two.txt", "second session\n");
  std::string second = machine_.scratch("out") + "/second.iso";
  // The pair after -C must be the one -msinfo printed: the start of the last session and the start
  // of the next one. The second value shifts the block addresses inside the new image, so it fits
  // only if written at that very place.
  CapturedRun mk = testing::runCaptured({buildProgram("mkisofs-dummy"), "-R", "-C", "0,11702", "-M", "0,0,0", "-o", second, source});
  ASSERT_EQ(mk.status, 0) << mk.err;
  CapturedRun r = write(second, {"-multi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Starting new track at sector: 11702\n"), std::string::npos);
  // The remaining space is the total less the new start: 359849 - 11702 = 348147.
  EXPECT_NE(r.out.find("Blocks total: 359849 Blocks current: 348147 Blocks remaining: "), std::string::npos);

  CapturedRun toc = cdrecord({"dev=0,0,0", "-toc"});
  // 11702 * 4 = 46808 in 512-byte units; 11702 + 150 = 11852 blocks are 158 seconds and 2 frames,
  // shown as 02:38:02.
  EXPECT_NE(toc.out.find("track:   2 lba:     11702 (    46808) 02:38:02 adr: 1 control: 4 mode: 1\n"), std::string::npos)
      << toc.out;
  std::string extracted = machine_.scratch("out") + "/disc.iso";
  machine_.tavsim({"extract", "0", extracted});
  // The last argument picks the session whose directory is read. Seen from 11702 both files must
  // be there, which proves the merge; seen from block 0 the first session must still be readable.
  EXPECT_EQ(isoFile(extracted, "/two.txt", 11702), "second session\n");
  EXPECT_EQ(isoFile(extracted, "/one.txt", 11702), "first session\n");
  EXPECT_EQ(isoFile(extracted, "/one.txt"), "first session\n");
  DriveState s = machine_.state(0);
  ASSERT_EQ(s.medium.tracks.size(), 2u);
  EXPECT_EQ(s.medium.tracks[1].start, 11702);
}

TEST_F(CdrecordTest, BlanksACdRwAndRefusesToBlankACdR) {
  machine_.tavsim({"insert", "0", "CD-RW"});
  std::string image = machine_.makeIso("rw", {{"x.txt", "x\n"}});
  ASSERT_EQ(write(image).status, 0);
  // A write without -multi closes the disc, so the Blank status below can only come from the
  // blanking run.
  EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Closed);
  CapturedRun blank = cdrecord({"dev=0,0,0", "gracetime=0", "blank=fast", "speed=4", "-v"});
  ASSERT_EQ(blank.status, 0) << blank.err;
  EXPECT_NE(blank.out.find("Starting to write CD/DVD at speed   4.0 in real BLANK mode for single session.\n"),
            std::string::npos);
  EXPECT_NE(blank.out.find("Blanking PMA, TOC, pregap\nBlanking time: "), std::string::npos);
  EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Blank);
  CapturedRun toc = cdrecord({"dev=0,0,0", "-toc"});
  // Reading the TOC of a blank disc reports errors on stderr yet ends with status 0, so the text
  // has to be checked, not just the status.
  EXPECT_EQ(toc.status, 0);
  EXPECT_NE(toc.err.find("wodim: Cannot read TOC header\nwodim: Cannot read TOC/PMA\n"), std::string::npos);

  machine_.tavsim({"insert", "0", "CD-R"});
  CapturedRun refused = cdrecord({"dev=0,0,0", "gracetime=0", "blank=fast"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_NE(refused.err.find("Sense Code: 0x30 Qual 0x05 (cannot write medium - incompatible format) Fru 0x0\n"),
            std::string::npos);
  EXPECT_NE(refused.err.find("wodim: Cannot blank disk, aborting.\n"), std::string::npos);
}

// One expected failure. A fault appears in two rows when two messages are checked, and it is then
// armed and run once per row.
struct FaultCase {
  const char* fault;
  int status;
  const char* message;  // in stderr
};

TEST_F(CdrecordTest, EachArmedFaultGivesTheRealToolsFailure) {
  const FaultCase cases[] = {
      {"no-medium", 255, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0\n"},
      {"no-medium", 255, "wodim: No disk / Wrong disk!\n"},
      {"opc", 255, "Sense Code: 0x73 Qual 0x03 (power calibration area error) Fru 0x0\n"},
      {"opc", 255, "wodim: OPC failed.\n"},
      {"write-error", 254, "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0\n"},
      {"write-error", 254, "wodim: A write error occured.\n"},
      {"open", 255, "wodim: No such file or directory. \nCannot open SCSI driver!\n"},
      {"may-not-fit", 255, "wodim: WARNING: Data may not fit on current disk.\n"},
  };
  std::string image = machine_.makeIso("f", {{"big.bin", randomData(2500000, 3)}});
  for (const FaultCase& c : cases) {
    // A fresh disc is needed for each case, since a run may have written to the last one.
    // Inserting does not clear armed faults, so a fault left over would spoil the next case; the
    // check at the end of the loop catches that.
    machine_.tavsim({"insert", "0", "CD-R"});
    machine_.tavsim({"fault", "0", c.fault});
    CapturedRun r = write(image);
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.fault << "\n" << r.err;
    EXPECT_TRUE(machine_.state(0).faults.empty()) << c.fault << " is used up";
  }
  // The disc is unchanged by the runs that failed before writing.
  machine_.tavsim({"insert", "0", "CD-R"});
  machine_.tavsim({"fault", "0", "may-not-fit"});
  // This fault stops the run before the first block, so the new disc must still be blank, unlike
  // after a write error.
  EXPECT_EQ(write(image).status, 255);
  EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Blank);
}

TEST_F(CdrecordTest, DelayFaultsTakeTheirTime) {
  std::string image = machine_.makeIso("d", {{"d.txt", "d\n"}});
  // The argument is the delay in seconds. The run must still succeed and close the disc, only
  // later: at least 2.0 seconds in total.
  for (const char* fault : {"becoming-ready=2", "hang=2"}) {
    machine_.tavsim({"insert", "0", "CD-R"});
    machine_.tavsim({"fault", "0", fault});
    CapturedRun r = write(image);
    EXPECT_EQ(r.status, 0) << fault << r.err;
    EXPECT_GE(r.seconds, 2.0) << fault;
    EXPECT_EQ(machine_.state(0).medium.status, DiscStatus::Closed) << fault;
  }
}

TEST_F(CdrecordTest, TwoWritesAtOnceTakeTurnsOnTheDrive) {
  machine_.tavsim({"insert", "0", "CD-R"});
  machine_.tavsim({"speedup", "50"});
  std::string a = machine_.makeIso("a", {{"a.txt", "a\n"}});
  std::string b = machine_.makeIso("b", {{"b.txt", "b\n"}});
  CapturedRun ra, rb;
  // Each thread stores into its own result, and both are joined before the results are read, so no
  // further locking is needed here.
  std::thread first([&] { ra = write(a, {"-multi"}); });
  std::thread second([&] { rb = write(b, {"-multi"}); });
  first.join();
  second.join();
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  DriveState s = machine_.state(0);
  ASSERT_EQ(s.medium.tracks.size(), 2u);
  EXPECT_EQ(s.medium.tracks[0].start, 0);
  // Which run wins the drive is open, so the expected start comes from the size of whichever track
  // was first, plus the 11400 blocks between sessions.
  EXPECT_EQ(s.medium.tracks[1].start, s.medium.tracks[0].size + 11400);
  EXPECT_EQ(s.busyPid, 0);
  std::string extracted = machine_.scratch("out") + "/disc.iso";
  machine_.tavsim({"extract", "0", extracted});
  // Neither image merges the other, so block 0 leads to one file of 2 bytes and the other name
  // yields nothing. A total of 2 holds whichever run came first.
  std::string firstFile = isoFile(extracted, "/a.txt") + isoFile(extracted, "/b.txt");
  EXPECT_EQ(firstFile.size(), 2u) << "the first session holds one of the two images";
}

TEST_F(CdrecordTest, TrayAndMediumSurviveAcrossRuns) {
  machine_.tavsim({"insert", "0", "CD-R"});
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-eject"}).status, 0);
  EXPECT_TRUE(machine_.state(0).trayOpen);
  // Each call is a new process, so the open tray reported here must come from the stored state and
  // not from memory.
  CapturedRun probe = cdrecord({"dev=0,0,0", "-inq", "-V"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_NE(probe.err.find("Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0\n"), std::string::npos);
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-load"}).status, 0);
  EXPECT_FALSE(machine_.state(0).trayOpen);
  EXPECT_EQ(machine_.state(0).medium.type, MediumType::CdR);

  machine_.tavsim({"remove", "0"});
  // Removing the medium leaves the tray open. It is closed again so that the next run meets a
  // closed, empty drive.
  machine_.tavsim({"close", "0"});
  CapturedRun empty = cdrecord({"dev=0,0,0", "-toc"});
  EXPECT_EQ(empty.status, 255);
  EXPECT_NE(empty.err.find("wodim: No disk / Wrong disk!\n"), std::string::npos);
}

TEST_F(CdrecordTest, ATrackNamingAnotherDriveReadsItsMediumAsTheRealDeviceWould) {
  std::string master = machine_.makeIso("master", {{"m.txt", "master\n"}, {"big.bin", randomData(600000, 7)}});
  machine_.tavsim({"insert", "1", "CD-ROM", "--image=" + master});
  machine_.tavsim({"insert", "0", "CD-R"});
  std::vector<std::string> copy{"dev=0,0,0", "gracetime=0", "speed=8", "-v", "-isosize", "/dev/scd1"};
  // The size to copy comes from the file system on the disc in drive 1 (-isosize), and the track
  // argument is that drive's device name instead of a file.
  CapturedRun run = cdrecord(copy);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string path = machine_.scratch("out") + "/copy.iso";
  machine_.tavsim({"extract", "0", path});
  std::string masterBytes = readFile(master);
  // The written disc may hold more blocks than the master, so only the master's length is
  // compared.
  EXPECT_EQ(readFile(path).substr(0, masterBytes.size()), masterBytes);

  // An empty drive's device cannot be opened: wodim's own words and errno.
  for (const char* change : {"open", "remove"}) {
    // The blank disc is renewed so that the empty track list below shows that this very run wrote
    // nothing.
    machine_.tavsim({"insert", "0", "CD-R"});
    machine_.tavsim({change, "1"});
    CapturedRun empty = cdrecord(copy);
    // 123 is ENOMEDIUM on Linux: the exit status carries the errno of the failed open.
    EXPECT_EQ(empty.status, 123) << change;
    EXPECT_NE(empty.err.find("wodim: No medium found. Cannot open '/dev/scd1'.\n"), std::string::npos) << empty.err;
    EXPECT_TRUE(machine_.state(0).medium.tracks.empty()) << "nothing written";
  }
  // The writer's own device is no master: wodim opens the name itself.
  CapturedRun own = cdrecord({"dev=0,0,0", "gracetime=0", "speed=8", "-v", "-isosize", "/dev/scd0"});
  // The exact error is left open; it must only be a failure other than the missing-medium one,
  // since drive 0 does hold a disc.
  EXPECT_NE(own.status, 0);
  EXPECT_EQ(own.err.find("No medium found"), std::string::npos) << own.err;
}

}  // namespace
}  // namespace tav::sim
