// The medium type and ownership check, the DVD runs and the verification
// with stand-in tools (cdrecord, dvd+rw-mediainfo, dvd+rw-format, readcd
// and the verifier) and a recording client.
#include "engine/media/ownership.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "engine/dvd/dvd_media.h"
#include "engine/jobs/fake_job_client.h"
#include "engine/media/medium_inspection.h"
#include "engine/readback/verification.h"

namespace tav {
namespace {

using testing::errorOf;
using testing::FakeJobClient;
using testing::StandInCdrecord;

// A written CD with one data track at sector 0 and the lead-out at 22988. The lead-out's own mode
// of -1 must not count as the last track's mode.
constexpr const char* kDataToc = "first: 1 last 1\ntrack:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 mode: 1\n"
                                 "track:lout lba:     22988 (    91952) 05:08:38 adr: 1 control: 4 mode: -1\n";

class CancellingClient : public FakeJobClient {
 public:
  bool commandCancelled() override { return cancel; }
  bool cancel = false;
};

// By default the writer holds an erasable CD with one data track and the key k1, and write
// protection is on. A test replaces the answer or script it is about and then calls accepted() or
// withWriter(). The tools are shell scripts in the directory of cdrecord_.
class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdrecord_.answer("inq", StandInCdrecord::discPresent());
    cdrecord_.answer("toc", kDataToc);
    cdrecord_.answer("atip", "ATIP info from disk:\n  Is erasable\n");
    settings_.cdrecordPath = cdrecord_.path();
    settings_.simulation = true;
    settings_.ejectOnDone = false;
    settings_.ejectOnReservation = false;
    settings_.waitForCDSeconds = 60;
    settings_.DVDSupport = true;
    settings_.writeProtection = true;
    // This message with status 252 is how the probe reports a CD, which sends detectMediumType on
    // to the ATIP.
    settings_.mediainfoPath = tool("mediainfo", "echo ':-( non-DVD media mounted, exiting...' >&2; exit 252");
    settings_.verifyPath = tool("verify", "echo 'preparer ID = Key: k1, alice'");
    settings_.readcdPath = tool("readcd", "exit 0");
    WriterRecord writer;
    writer.deviceArgument = "0,0,0";
    writer.rawDevice = "/dev/scd0";
    writer.description = "TAVSIM CD-RW SIM-4824 1.00";
    writer.speeds[static_cast<size_t>(DriveMedium::kCd)] = 40;
    writer.speeds[static_cast<size_t>(DriveMedium::kCdR)] = 48;
    writer.speeds[static_cast<size_t>(DriveMedium::kCdRw)] = 24;
    writer.speeds[static_cast<size_t>(DriveMedium::kDvdPlusRw)] = 4;
    settings_.writers = {writer};
  }

  // Writes a shell script that first appends its arguments as one line to its calls file and then
  // runs `body`, whose exit status becomes its own. Setting up a name again changes the script but
  // keeps the calls recorded so far.
  std::string tool(const std::string& name, const std::string& body) {
    cdrecord_.write(name, "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/" + name + ".calls\"\n" + body + "\n");
    ::chmod((cdrecord_.dir() + "/" + name).c_str(), 0755);
    return cdrecord_.dir() + "/" + name;
  }

  // A tool that has not run has no file; the stream then fails to open and the result is "".
  std::string calls(const std::string& name) const {
    std::ifstream in(cdrecord_.dir() + "/" + name + ".calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs `check` on a reserved writer; the lines it sent are in client_.
  void withWriter(const std::function<void(Reservation&)>& check) {
    // The engine is built here, after the test has changed settings_, while table_ and client_
    // belong to the fixture and can still be checked once the reservation has ended.
    auto engine = std::make_shared<WriterEngine>(settings_, table_, clock_);
    Job job(engine, client_);
    Reservation reservation(job, job.queueNumber());
    check(reservation);
  }
  bool accepted() {
    bool ok = false;
    withWriter([&](Reservation& r) { ok = isMediumOK(r); });
    return ok;
  }

  StandInCdrecord cdrecord_;
  EngineSettings settings_;
  WriterTable table_;
  ManualClock clock_{1766284800};
  CancellingClient client_;
};

const std::vector<std::string> kReadingHints = {"HINT Medium detected. Reading TOC...",
                                                "HINT Medium not empty. Reading user ID..."};

// The two hints precede the numbered lines when the disc is written; a blank one stops after the
// first.
std::vector<std::string> withHints(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kReadingHints.begin(), kReadingHints.end());
  return lines;
}

TEST_F(OwnershipTest, AKeyedDiscOpensOnlyForItsKeyInAnyCase) {
  client_.options().acceptKey = "K1";
  EXPECT_TRUE(accepted());
  EXPECT_EQ(client_.lines, withHints({"903 k1"}));
  EXPECT_EQ(table_[0].mediumPreparerId(), "Key: k1, alice");
  EXPECT_EQ(table_[0].medium.mediumType, "CD-RW") << "the ATIP's erasable flag";

  client_.lines.clear();
  client_.options().acceptKey = "k2";
  EXPECT_FALSE(accepted());
  EXPECT_EQ(client_.lines, withHints({"903 k1", "905 invalid user ID \"k1\" -> eject"}));
  EXPECT_NE(cdrecord_.calls().find("-eject"), std::string::npos);
}

TEST_F(OwnershipTest, AnEmptyKeyOpensNothing) {
  // "key: , x" begins with the label in lower case and has its comma at 5, right where the key
  // would start. The user ID is thus "" and not none, which gives 905 instead of 904.
  settings_.verifyPath = tool("verify", "echo 'preparer ID = key: , x'");
  EXPECT_FALSE(accepted());
  EXPECT_EQ(client_.lines, withHints({"903 ", "905 invalid user ID \"\" -> eject"}));
}

TEST_F(OwnershipTest, BlankAndUnkeyedMediaFollowTheJobsOptions) {
  cdrecord_.answer("toc", "");
  EXPECT_TRUE(accepted());
  client_.options().rejectEmptyCD = true;
  client_.lines.clear();
  EXPECT_FALSE(accepted());
  EXPECT_EQ(client_.lines, (std::vector<std::string>{kReadingHints[0], "902 medium is blank -> eject"}));

  cdrecord_.answer("toc", kDataToc);
  // The verifier succeeds but names no preparer, so the id becomes "" and there is no user ID; its
  // message is not taken as a failure.
  settings_.verifyPath = tool("verify", "echo 'no ISO 9660 file system'");
  client_.lines.clear();
  EXPECT_TRUE(accepted()) << "no key, and none demanded";
  client_.options().rejectWithoutUserID = true;
  client_.lines.clear();
  EXPECT_FALSE(accepted());
  EXPECT_EQ(client_.lines, withHints({"904 no user ID -> eject"}));
}

TEST_F(OwnershipTest, TheJobsMediumTypeIsDemanded) {
  client_.options().medium = "CD-R";
  client_.options().acceptKey = "k1";
  EXPECT_FALSE(accepted());
  // First the bare type found, then the refusal with the same number. The hints are absent since
  // the type is checked before the TOC is read.
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"901 CD-RW", "901 CD-R expected, CD-RW found -> eject"}));
  client_.lines.clear();
  client_.options().medium = "CD-RW";
  EXPECT_TRUE(accepted()) << "a CD-RW is known as one";

  settings_.mediainfoPath = tool("mediainfo", "echo ' Mounted Media:         11h, DVD-R Sequential'");
  client_.options().medium = "DVD+RW";
  client_.lines.clear();
  EXPECT_FALSE(accepted());
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"901 DVD-R", "901 DVD+RW expected, DVD-R found -> eject"}));
}

TEST_F(OwnershipTest, ASimulationWithoutMediainfoTakesTheJobsMedium) {
  // With DVD support on and no probe path, detectMediumType copies the job's medium, so the
  // comparison that follows cannot fail.
  settings_.mediainfoPath.clear();
  settings_.writeProtection = false;
  client_.options().medium = "DVD+RW";
  EXPECT_TRUE(accepted());
  EXPECT_EQ(table_[0].medium.mediumType, "DVD+RW");
  EXPECT_TRUE(client_.lines.empty());
}

TEST_F(OwnershipTest, AFailedProbeRefusesTheMedium) {
  client_.options().acceptKey = "k1";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"a failed -toc is no blank disc", [&] { cdrecord_.answer("toc", "", 255); }},
      {"no medium for dvd+rw-mediainfo",
       [&] { settings_.mediainfoPath = tool("mediainfo", "echo ':-( no media mounted, exiting...' >&2; exit 251"); }},
      {"a broken dvd+rw-mediainfo", [&] { settings_.mediainfoPath = tool("mediainfo", "exit 150"); }},
      {"a verifier that cannot read the disc",
       [&] { settings_.verifyPath = tool("verify", "echo 'TAVverify: cannot read sector 16' >&2; exit 1"); }},
  };
  for (const Case& c : cases) {
    // Restores the working tools; without it the TOC failure of the first case would refuse the
    // later ones too and hide their own cause.
    SetUp();
    client_.options().acceptKey = "k1";
    c.arrange();
    EXPECT_FALSE(accepted()) << c.what;
  }
}

TEST_F(OwnershipTest, KeysAreReadFromThePreparerId) {
  EXPECT_EQ(preparerPrefix("k1"), "Key: k1, ");
  EXPECT_EQ(preparerPrefix(""), "");
  EXPECT_EQ(userIdOf("Key: k1, alice"), "k1");
  EXPECT_EQ(userIdOf("KEY: Bob, x, y"), "Bob");
  // Still a user ID, though an empty one: the label is there, so this must not pass as a disc
  // without a key.
  EXPECT_EQ(userIdOf("Key: k1"), "") << "no comma";
  EXPECT_EQ(userIdOf("Key: ,x"), "");
  EXPECT_EQ(userIdOf("GENISOIMAGE"), std::nullopt);
  EXPECT_EQ(userIdOf(""), std::nullopt);
  EXPECT_TRUE(keyMatches("k1", "K1"));
  EXPECT_FALSE(keyMatches("", ""));
  EXPECT_FALSE(keyMatches("k1", "k12"));
}

TEST_F(OwnershipTest, TheTocGivesTheLastSessionAndTheLeadOut) {
  // Track 2 comes after the lead-out line, so the order of the two must not matter: its 21343
  // replaces the 0 of track 1, while the lead-out stays 22988.
  cdrecord_.answer("toc", std::string(kDataToc) + "track:   2 lba:     21343 (    85372) 04:46:43 adr: 1 control: 4 mode: 1\n");
  withWriter([&](Reservation& r) {
    TocFacts toc = readTOCOfMedium(r);
    EXPECT_EQ(toc.leadOut, 22988);
    EXPECT_TRUE(toc.lastTrackIsData);
    EXPECT_EQ(r.entry().medium.lastSessionStart, 21343);
    EXPECT_EQ(r.entry().medium.blank, 0);
  });
}

TEST_F(OwnershipTest, MediainfoNamesTheDvdAndAFailureLeavesNoOldType) {
  settings_.mediainfoPath =
      tool("mediainfo", "echo ' Mounted Media:         1Ah, DVD+RW'\necho ' Disc status:           blank'\n"
                        "echo ' Track State:           invisible incremental'");
  withWriter([&](Reservation& r) {
    EXPECT_EQ(run_DVDplusRW_mediainfo(r), MediaInfo::kDvd);
    EXPECT_EQ(r.entry().medium.mediumType, "DVD+RW");
    EXPECT_EQ(r.entry().medium.blank, 1);
  });
  EXPECT_EQ(mountedMediaType(" Mounted Media:         1Bh, DVD+R"), "DVD+R");
  // A double layer disc must not pass as a plain DVD+R, so it gets no type.
  EXPECT_EQ(mountedMediaType(" Mounted Media:         2Bh, DVD+R Double Layer"), "");
  EXPECT_EQ(mountedMediaType(" Mounted Media:         14h, DVD-RW Sequential"), "DVD-RW");
  settings_.mediainfoPath = tool("mediainfo", "exit 130");
  withWriter([&](Reservation& r) {
    // Plays the type of a disc read earlier; the failed probe has to clear it, or it would be
    // taken for the type of the present disc.
    r.entry().medium.mediumType = "DVD+RW";
    EXPECT_EQ(run_DVDplusRW_mediainfo(r), MediaInfo::kFailed);
    EXPECT_EQ(r.entry().medium.mediumType, "");
  });
}

TEST_F(OwnershipTest, FormattingFailsOnItsComplaintAlthoughItExitsZero) {
  // The last echo makes the script exit with 0, so the error can be told only from the ":-(" line.
  settings_.formatPath = tool("format", "echo '* formatting 50.0%' >&2\necho ':-( unable to open(\"/dev/scd0\"): Busy' >&2");
  withWriter([&](Reservation& r) {
    EXPECT_EQ(errorOf([&] { run_DVDplusRW_format(r, true); }), "dvd+rw-format [unable to open(\"/dev/scd0\"): Busy]");
  });
  EXPECT_EQ(client_.lines[0], "HINT dvd-format started");
  EXPECT_EQ(client_.lines[2], "HINT percentDone 50.000000");
  EXPECT_EQ(calls("format"), "-force -gui /dev/scd0\n");
}

TEST_F(OwnershipTest, OnlyABlankRewritableDvdOrAFormatRequestIsFormatted) {
  settings_.formatPath = tool("format", "echo '* formatting 100.0%' >&2");
  struct Case {
    const char* type;
    int blank;
    bool format;
    const char* calls;
  } cases[] = {
      {"DVD+RW", 1, false, "-gui /dev/scd0\n"}, {"DVD-RW", 1, false, "-gui /dev/scd0\n"},
      {"DVD+RW", 0, false, ""},                  {"DVD-R", 1, false, ""},
      {"DVD+R", 0, true, "-force -gui /dev/scd0\n"},
  };
  // Each case starts without a calls file, as the script appends to it and lines of earlier cases
  // would be compared too.
  for (const Case& c : cases) {
    ::unlink((cdrecord_.dir() + "/format.calls").c_str());
    // A format request adds -force and formats even the written DVD+R; without one, the disc must
    // be both blank and rewritable.
    client_.options().format = c.format;
    withWriter([&](Reservation& r) {
      r.entry().medium.mediumType = c.type;
      r.entry().medium.blank = c.blank;
      formatBeforeWriting(r);
    });
    EXPECT_EQ(calls("format"), c.calls) << c.type << " " << c.blank;
  }
}

TEST_F(OwnershipTest, TheWritersDvdMediaAreOfferedAndDemanded) {
  settings_.writers.push_back(settings_.writers[0]);
  settings_.writers[1].speeds[static_cast<size_t>(DriveMedium::kDvdR)] = 8;
  // The first writer gives DVD+RW, the second DVD-R and its copied DVD+RW; a type two writers
  // share is listed twice.
  EXPECT_EQ(getSupportedMedia(settings_.writers), "DVD+RW DVD-R DVD+RW");
  EXPECT_EQ(getSupportedMedia({}), "");
  EXPECT_EQ(errorOf([&] { requireFeature(settings_, "DVD-R"); }), "");
  EXPECT_EQ(errorOf([&] { requireFeature(settings_, "DVD+R"); }), "No DVD+R writer available!");
  settings_.DVDSupport = false;
  EXPECT_EQ(errorOf([&] { requireFeature(settings_, "DVD-R"); }), "DVD-R support disabled!");
  EXPECT_EQ(growisofsPercent("  1048576/4194304 (25.0%) @4.0x, remaining 0:10"), 25.0);
  EXPECT_EQ(growisofsPercent("/dev/scd1: flushing cache"), std::nullopt);
  EXPECT_EQ(growisofsPercent("0/0"), std::nullopt) << "no division by zero";
}

class VerifyTest : public OwnershipTest {
 protected:
  // Returns the error text of one verify() run, "" on success. blocksWritten becomes the medium's
  // size for the percentages, and reload is set, so the tray is loaded before reading.
  std::string verifyWith(const std::string& script, int blocksWritten) {
    settings_.verifyPath = tool("verify", script);
    std::string error;
    withWriter([&](Reservation& r) {
      r.entry().medium.blocksCurrent = blocksWritten;
      r.entry().medium.blocksRemaining = 0;
      bool reload = true;
      error = errorOf([&] { verify(r, "/spool/s/track001", reload); });
    });
    return error;
  }
};

TEST_F(VerifyTest, EveryVerifierLineReachesTheClientWithItsPercentage) {
  // 2048 blocks of 2 KB are 4 MB, so 1 MB is 25 percent and 2 MB is 50. The empty line between
  // them brings the client nothing.
  EXPECT_EQ(verifyWith("echo '1 MB, 1'; echo; echo '2 MB, 3'", 2048), "");
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"HINT verifying", "TAVverify 1 MB, 1", "HINT percentDone 25",
                                                     "TAVverify 2 MB, 3", "HINT percentDone 50"}));
  EXPECT_EQ(calls("verify"), "maxSpeed=40 /spool/s/track001 /dev/scd0\n");
  EXPECT_NE(calls("readcd").find("dev=0,0,0 speed=40 sectors=0-1 f=/tmp/TAVserver-readcd."), std::string::npos)
      << calls("readcd");
  EXPECT_NE(cdrecord_.calls().find("-load"), std::string::npos) << "the tray was reloaded first";
}

TEST_F(VerifyTest, NothingWrittenGivesNoPercentage) {
  EXPECT_EQ(verifyWith("echo '1 MB, 1'", 0), "");
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"HINT verifying", "TAVverify 1 MB, 1"}));
}

TEST_F(VerifyTest, DifferencesAndFailuresFailTheJob) {
  // Lines that begin with "error:" are counted; without them the complaint is the error, and
  // without a complaint the exit status is named.
  EXPECT_EQ(verifyWith("echo 'error: a: differs at byte 3'; echo 'error: b: missing on the disc'; exit 1", 10),
            "2 verify errors");
  EXPECT_EQ(verifyWith("echo 'TAVverify: No medium found' >&2; exit 1", 10), "TAVverify: No medium found");
  EXPECT_EQ(verifyWith("exit 3", 10), "TAVverify failed (3)");
  settings_.readcdPath = tool("readcd", "exit 2");
  EXPECT_EQ(verifyWith("exit 0", 10), "readcd failed");
}

TEST_F(VerifyTest, ACancelEndsTheVerifier) {
  client_.cancel = true;
  // exec makes sleep take the shell's place, so ending the process ends the sleep too. Were the
  // cancel ignored, the test would hang for a minute before failing.
  EXPECT_EQ(verifyWith("echo '0 MB, 0'; exec sleep 60", 10), "verify cancelled");
}

}  // namespace
}  // namespace tav
