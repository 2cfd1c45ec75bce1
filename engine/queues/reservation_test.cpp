// The reservation and the medium inspection with a stand-in cdrecord and a
// recording client; the waits run on a manual clock.
#include "engine/queues/reservation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/media/blanking.h"
#include "engine/jobs/fake_job_client.h"
#include "engine/media/medium_inspection.h"
#include "foundation/exception.h"

namespace tav {
namespace {

using testing::errorOf;
using testing::FakeJobClient;
using testing::StandInCdrecord;

// Two simulated writers behind an engine, with the burning tool, the client and the clock under
// the test's control. A test changes settings_ before it makes its Job, because engine() hands the
// settings over at the moment it builds the engine.
class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed even by tests that never look at the medium: release() probes for a disc through
    // noDisc before it considers ejectOnDone.
    cdrecord_.answer("inq", StandInCdrecord::discPresent());
    settings_.cdrecordPath = cdrecord_.path();
    settings_.rootGatePath = cdrecord_.dir() + "/REVuvodAzaz";
    // In simulation prepareDevice returns although the empty rawDevice fails its access check, so
    // making a Reservation needs no helper program.
    settings_.simulation = true;
    settings_.ejectOnDone = false;
    settings_.ejectOnReservation = false;
    settings_.waitForCDSeconds = 60;
    settings_.waitForCDFile = cdrecord_.dir() + "/waitForCD";
    WriterRecord writer;
    writer.deviceArgument = "0,0,0";
    writer.description = "TAVSIM CD-RW SIM-4824 1.00";
    writer.speeds[static_cast<size_t>(DriveMedium::kCdR)] = 48;
    // Both writers take a CD-R at up to 48, so such a job joins both queues and headWriter has to
    // choose between them.
    settings_.writers = {writer, writer};
    // A different device argument lets a test see in calls() which of the two writers was driven.
    settings_.writers[1].deviceArgument = "0,1,0";
  }

  // Builds the engine on the first call and returns the same one afterwards, so the jobs of a test
  // share its queues. After engine_.reset() the next call builds a new one from the current
  // settings_.
  std::shared_ptr<WriterEngine> engine() {
    if (!engine_) engine_ = std::make_shared<WriterEngine>(settings_, table_, clock_);
    return engine_;
  }

  StandInCdrecord cdrecord_;
  EngineSettings settings_;
  WriterTable table_;
  ManualClock clock_{1766284800};
  // Declared after table_ and clock_, which the engine works on, so that it is destroyed before
  // them.
  std::shared_ptr<WriterEngine> engine_;
  FakeJobClient client_;
};

TEST_F(ReservationTest, AWriterBelongsToItsThreadOnlyWhileReserved) {
  Job job(engine(), client_);
  {
    Reservation reservation(job, job.queueNumber());
    // The number heads both empty queues at once; headWriter takes the lowest index, 0, and gives
    // up the place at writer 1.
    EXPECT_EQ(reservation.index(), 0);
    EXPECT_EQ(table_[0].state, kWriterReserved);
    EXPECT_EQ(table_.heldBy(std::this_thread::get_id()), 0);
    EXPECT_EQ(table_[0].holderName(), "alice@127.0.0.1");
    // 60 is the fixture's waitForCDSeconds; take() adds it to the time at which it reserves the
    // writer.
    EXPECT_EQ(table_[0].reservationEnd, clock_.now() + 60);
    EXPECT_EQ(engine()->queues().rank(100), 0);
    EXPECT_EQ(engine()->queues().headWriter(100), 0) << "it left the second writer's queue";
    // Released by hand so that the freed state can be checked inside the scope; the destructor's
    // second release() returns at once because released_ is set.
    reservation.release();
    EXPECT_EQ(table_[0].state, kWriterFree);
    EXPECT_EQ(table_.heldBy(std::this_thread::get_id()), std::nullopt) << "a freed writer belongs to no one";
    // kQueueCapacity is the rank of a number that stands in no queue.
    EXPECT_EQ(engine()->queues().rank(100), kQueueCapacity);
  }
  EXPECT_TRUE(client_.lines.empty());
}

TEST_F(ReservationTest, AJobThatFailsStillFreesItsWriterAndItsPlace) {
  settings_.ejectOnDone = true;
  cdrecord_.answer("inq", StandInCdrecord::discPresent());
  Job job(engine(), client_);
  EXPECT_EQ(errorOf([&] {
              // The reservation is complete when the exception leaves the lambda, so its
              // destructor runs release(): the disc is ejected, the entry freed and the queue
              // place given up.
              Reservation reservation(job, job.queueNumber());
              throw Exception("cannot write medium - incompatible format");
            }),
            "cannot write medium - incompatible format");
  EXPECT_EQ(table_[0].state, kWriterFree);
  EXPECT_EQ(engine()->queues().rank(100), kQueueCapacity);
  EXPECT_NE(cdrecord_.calls().find("dev=0,0,0 -eject"), std::string::npos) << "the disc was ejected";
}

// The queues say the writer is this job's, the table says someone else
// still drives it: the job waits in line instead of taking it over.
TEST_F(ReservationTest, AWriterThatIsNotFreeIsNeverTakenOver) {
  // Set behind the queues' back: the number still gets rank 0 at once, and it is the
  // compare-exchange in take() that fails.
  table_[0].state = kWriterWriting;
  settings_.writers.resize(1);
  Job job(engine(), client_);
  client_.onWait = [&](int seconds) {
    EXPECT_EQ(seconds, 1);
    // The current wait is already counted when onWait runs, so the writer becomes free during the
    // third poll and the next compare-exchange succeeds.
    if (client_.waits.size() == 3) table_[0].state = kWriterFree;
    return false;
  };
  {
    Reservation reservation(job, job.queueNumber());
    EXPECT_EQ(client_.waits.size(), 3u);
    // pollCancel sends the writers' state once per poll while the client is not offline, hence
    // three reports for three waits.
    EXPECT_EQ(client_.statusReports, 3);
    EXPECT_EQ(table_[0].state, kWriterReserved);
  }
  table_[0].state = kWriterWriting;
  client_.onWait = [](int) { return true; };
  // The exception comes out of the constructor, so ~Reservation does not run and the entry, which
  // this job never held, is not set free. The already built member place_ is destroyed and takes
  // the number out of the queue.
  EXPECT_EQ(errorOf([&] { Reservation reservation(job, job.queueNumber()); }), "waiting for writer cancelled");
  EXPECT_EQ(table_[0].state, kWriterWriting) << "the other job keeps its writer";
  EXPECT_EQ(engine()->queues().rank(100), kQueueCapacity);
}

TEST_F(ReservationTest, TheUserIsToldWhichWriterToUse) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // notifyReserved reads it.
  std::ofstream(settings_.waitForCDFile) << "Writer No. $writerNo ($writerType) for $reservedMinutes minutes (%d)\n"
                                         << "Insert a CD-R(W)!\n";
  settings_.waitForCDMinutes = 10;
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  waitForMedium(reservation);
  // The writer's number is index 0 plus one, and both $reservedMinutes and %d become 10. "CD-R(W)"
  // stays because it is replaced just for a medium whose name starts with "DVD". The file's lines
  // come before "writer reserved" because waitForMedium calls notifyReserved first.
  EXPECT_EQ(client_.lines, (std::vector<std::string>{
                               "INFO Writer No. 1 (TAVSIM CD-RW SIM-4824 1.00) for 10 minutes (10)",
                               "INFO Insert a CD-R(W)!", "HINT writer reserved", "HINT CD detected"}));
  EXPECT_NE(cdrecord_.calls().find("dev=0,0,0 -load"), std::string::npos);
}

TEST_F(ReservationTest, WithoutTheFileTheUserIsAskedForTheMedium) {
  // An empty medium counts as CD-R both in the queues and in the request to the user.
  client_.options().medium = "";
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  notifyReserved(reservation);
  // Changed after the writer is reserved, so it affects the request to the user and not the choice
  // of the writer.
  client_.options().medium = "CD-RW";
  notifyReserved(reservation);
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"INFO Please insert a CD-R!", "INFO Please insert a CD-RW!"}));
}

TEST_F(ReservationTest, TheWaitForAMediumEndsInTimeOrWhenCancelled) {
  cdrecord_.answer("inq", StandInCdrecord::noMedium(true));
  settings_.waitForCDSeconds = 12;
  Job job(engine(), client_);
  // The client's wait moves the clock, which is what lets the reservation time run out without
  // real waiting.
  client_.onWait = [&](int seconds) {
    clock_.advance(seconds);
    return false;
  };
  {
    Reservation reservation(job, job.queueNumber());
    EXPECT_EQ(errorOf([&] { waitForMedium(reservation); }), "reservation timeout");
    // The end lies 12 seconds ahead and is compared after each wait: 5 and 10 are not past it, 15
    // is.
    EXPECT_EQ(client_.waits, (std::vector<int>{5, 5, 5})) << "5-second polls until the 12 seconds are over";
  }
  // Three waits are left over from the first reservation, so the fifth is the second poll of this
  // one. The clock stands still during these waits, which leaves cancelling as the way out.
  client_.onWait = [&](int) { return client_.waits.size() == 5; };
  Reservation reservation(job, job.queueNumber());
  EXPECT_EQ(errorOf([&] { waitForMedium(reservation); }), "reservation cancelled");
  // waitForMedium records the cancellation in the job before it throws, so that other workers of
  // the job see it too.
  EXPECT_TRUE(job.cancelled);
}

TEST_F(ReservationTest, BurningOfflineAnswersAtOnceAndGoesOn) {
  client_.options().burnOffline = true;
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  waitForMedium(reservation);
  EXPECT_TRUE(client_.offline());
  EXPECT_EQ(client_.lines[1], "OK burning offline");
}

TEST_F(ReservationTest, NoDiscWaitsWhileTheDriveBecomesReady) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  cdrecord_.answer("inq",
                   "CDB:  00 00 00 00 00 00\nSense Key: 0x2 Not Ready, Segment 0\n"
                   "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0\n");
  time_t before = clock_.now();
  EXPECT_TRUE(noDisc(reservation, false)) << "never ready: 20 probes";
  // 20 probes in 40 seconds make two seconds per probe, spent on the engine's clock and not in the
  // client's wait.
  EXPECT_EQ(clock_.now() - before, 40);
  cdrecord_.answer("inq", StandInCdrecord::noMedium(false));
  before = clock_.now();
  EXPECT_TRUE(noDisc(reservation, true));
  EXPECT_EQ(clock_.now() - before, 1) << "one second after the first probe";
  EXPECT_NE(cdrecord_.calls().find("-eject"), std::string::npos) << "the empty tray was opened";
}

TEST_F(ReservationTest, AFailedTocRunIsNoBlankDisc) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  cdrecord_.answer("toc", StandInCdrecord::noMedium(false), 255);
  EXPECT_EQ(errorOf([&] { readTOC(reservation); }), "medium not present - tray closed");
  // -1 means neither blank nor written: a failed run must not let a disc pass as blank.
  EXPECT_EQ(table_[0].medium.blank, -1);
  // The same tool run ending with status 0 but without a readable TOC is what marks a blank disc.
  cdrecord_.answer("toc", "Driver flags   : MMC-3 SWABAUDIO \nwodim: Cannot read TOC header\n", 0);
  readTOC(reservation);
  EXPECT_EQ(table_[0].medium.blank, 1);
  EXPECT_FALSE(table_[0].burnFree);
  cdrecord_.answer("toc", "Driver flags   : MMC-3 BURNFREE \ntrack:   1 lba:         0 (        0) 00:02:00\n", 0);
  readTOC(reservation);
  EXPECT_EQ(table_[0].medium.blank, 0);
  EXPECT_TRUE(table_[0].burnFree);
  // The snapshot is the published copy, so this checks that readTOC publishes what it stored in
  // the entry.
  EXPECT_EQ(table_[0].mediumSnapshot().blank, 0) << "published for the status pages";
}

TEST_F(ReservationTest, MsinfoFindsItsAnswerBehindTheDeviceWarning) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  const std::string warning =
      "WARNING: the deprecated pseudo SCSI syntax found as device specification.\n"
      "Support for that may cease in the future versions of wodim. For now,\n"
      "the device will be mapped to a block device file where possible.\n"
      "Run \"wodim --devices\" for details.\n";
  cdrecord_.answer("msinfo", warning + "0,12345\n");
  msinfo(reservation);
  // The first number is the start of the last session, the second the start of the next one.
  EXPECT_EQ(table_[0].medium.lastSessionStart, 0);
  EXPECT_EQ(table_[0].medium.nextSessionStart, 12345);
  cdrecord_.answer("msinfo", warning + "wodim: Cannot read session offset\n");
  msinfo(reservation);
  // A session offset that cannot be read is no error here: the next session starts at 0, as the
  // second HINT line reports.
  EXPECT_EQ(table_[0].medium.nextSessionStart, 0);
  // The last session would start at 21343, behind the next one at 100, so the pair is refused.
  cdrecord_.answer("msinfo", warning + "21343,100\n");
  EXPECT_EQ(errorOf([&] { msinfo(reservation); }), "invalid session offset");
  cdrecord_.answer("msinfo", warning + "wodim: Cannot read first writable address\n");
  EXPECT_EQ(errorOf([&] { msinfo(reservation); }), "can't read first writable address");
  // The client is told twice the next session's start, 2 * 12345 = 24690. The two failing calls
  // add no line.
  EXPECT_EQ(client_.lines, (std::vector<std::string>{"HINT msinfo 0 24690", "HINT msinfo 0 0"}));
}

TEST_F(ReservationTest, TheAtipGivesTheMediumsFigures) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  cdrecord_.answer("atip", "Current Secsize: 2352\nATIP info from disk:\n  Is erasable\nManuf. index: 11\n");
  readATIP(reservation);
  MediumState medium = table_[0].mediumSnapshot();
  EXPECT_EQ(medium.sectorSize, 2352);
  EXPECT_TRUE(medium.erasable);
  EXPECT_EQ(medium.manufacturerIndex, 11);
  EXPECT_NE(cdrecord_.calls().find("dev=0,0,0 -v -atip"), std::string::npos);
}

TEST_F(ReservationTest, OnlyAnOpenEmptyTrayIsLeftAsItIs) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  cdrecord_.answer("inq", StandInCdrecord::noMedium(true));
  eject(reservation);
  // calls() keeps growing, so the absence of an eject has to be checked before the cases that do
  // eject.
  EXPECT_EQ(cdrecord_.calls().find("-eject"), std::string::npos);
  cdrecord_.answer("inq", StandInCdrecord::discPresent());
  eject(reservation);
  EXPECT_NE(cdrecord_.calls().find("dev=0,0,0 -eject"), std::string::npos);
  cdrecord_.answer("eject", "", 255);
  // Takes a writer index and not a reservation: the job holds writer 0 while the tray of writer 1
  // is driven.
  ejectMaster(*engine(), client_, 1);  // a failure is no error
  EXPECT_NE(cdrecord_.calls().find("dev=0,1,0 -eject"), std::string::npos);
}

TEST_F(ReservationTest, WithRejectWithoutUserIDOnlyABlankDiscIsAccepted) {
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  EXPECT_TRUE(isMediumOK(reservation)) << "any medium without the option";
  // Set after the first check, so the same reservation is judged without and with the option.
  client_.options().rejectWithoutUserID = true;
  cdrecord_.answer("toc", "track:   1 lba:         0 (        0) 00:02:00\n");
  EXPECT_FALSE(isMediumOK(reservation));
  EXPECT_EQ(client_.lines, std::vector<std::string>{"HINT not empty -> eject"});
  cdrecord_.answer("toc", "wodim: Cannot read TOC header\n");
  EXPECT_TRUE(isMediumOK(reservation));
  cdrecord_.answer("toc", "", 255);
  EXPECT_FALSE(isMediumOK(reservation)) << "a failed run refuses";
}

TEST_F(ReservationTest, OnlyADeviceTheServerCannotUseIsPrepared) {
  cdrecord_.write("REVuvodAzaz", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/helper\"\n");
  ::chmod(settings_.rootGatePath.c_str(), 0755);
  // prepareDevice would return before reaching the helper in simulation.
  settings_.simulation = false;
  settings_.uid = 4711;
  settings_.writers[0].rawDevice = cdrecord_.dir() + "/scd0";  // not there: the helper makes it usable
  settings_.writers[1].rawDevice = cdrecord_.dir() + "/calls";  // usable already
  cdrecord_.write("calls", "");
  prepareDevice(*engine(), 1);
  prepareDevice(*engine(), 0);
  settings_.writers[0].rawDevice = "/nonexistent/scd0";  // no such folder: nothing to prepare
  // The next engine() call builds an engine with the changed device path.
  engine_.reset();
  prepareDevice(*engine(), 0);
  std::ifstream helper(cdrecord_.dir() + "/helper");
  std::string calls(std::istreambuf_iterator<char>(helper), {});
  // Comparing the whole file shows that one of the three calls reached the helper: the one whose
  // device is missing while its folder exists.
  EXPECT_EQ(calls, "-prepareDevice dev=" + cdrecord_.dir() + "/scd0 uid=4711\n");
}

// The drive's SCSI access broke: after the helper's repair at the 11th
// report the run ends at the 12th, and cdrecord with it.
TEST_F(ReservationTest, ABrokenDriveEndsTheBlankingRunAndItsTool) {
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "wodim: No such device or address. Cannot send SCSI cmd via ioctl\n";
  cdrecord_.answer("blank", lines, 0);
  cdrecord_.write("blank.sleep", "600");
  cdrecord_.write("REVuvodAzaz", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/helper\"\n");
  ::chmod(settings_.rootGatePath.c_str(), 0755);
  Job job(engine(), client_);
  Reservation reservation(job, job.queueNumber());
  EXPECT_EQ(errorOf([&] { run_cdrecordBlank(reservation, "fast"); }), "unknown cdrecord error");
  std::ifstream helper(cdrecord_.dir() + "/helper");
  std::string call;
  std::getline(helper, call);
  // The repair call reaches the helper although simulation is on; that setting holds back
  // prepareDevice, not this.
  EXPECT_EQ(call, "-scsi");
  EXPECT_EQ(table_[0].state, kWriterBlanking) << "the job, not the run, frees the writer";
}

// A disc that stays in the drive while every reading of it fails (a drive
// still used by another program) ends the wait after the re-read time,
// ejected, instead of being read again until the reservation runs out.
TEST_F(ReservationTest, AMediumThatCannotBeReadEndsTheWait) {
  // Makes isMediumOK read the disc, so that the failing "toc" answer counts; the fixture's
  // defaults accept a medium without it.
  settings_.writeProtection = true;
  // Far longer than the re-read time, so that the reservation cannot time out first.
  settings_.waitForCDSeconds = 3600;
  settings_.mediumRereadSeconds = 30;
  cdrecord_.answer("toc", "wodim: Cannot read TOC header\n", 255);
  Job job(engine(), client_);
  client_.onWait = [&](int seconds) {
    clock_.advance(seconds);
    return false;
  };
  Reservation reservation(job, job.queueNumber());
  std::string error = errorOf([&] { waitForMedium(reservation); });
  // The count starts with the first re-read, not the first look: re-reads at 5, 10, 15, 20, 25, 30
  // and 35 seconds are seven, and 35 - 5 = 30 reaches the limit.
  EXPECT_EQ(error, "The medium cannot be read: 7 readings in 30 seconds failed");
  EXPECT_EQ(client_.waits, std::vector<int>(7, 5)) << "a look every 5 seconds until 30 seconds have passed";
  std::string calls = cdrecord_.calls();
  EXPECT_NE(calls.find("-eject"), std::string::npos) << "the unreadable disc is given back";
  // Giving up throws out of the wait loop, so load() is not reached.
  EXPECT_EQ(calls.find("-load"), std::string::npos);
}

// Taken out and put in again, the medium is a new one: the time starts anew.
TEST_F(ReservationTest, AMediumTakenOutIsGivenItsTimeAgain) {
  settings_.writeProtection = true;
  settings_.waitForCDSeconds = 60;
  settings_.mediumRereadSeconds = 20;
  cdrecord_.answer("toc", "wodim: Cannot read TOC header\n", 255);
  Job job(engine(), client_);
  client_.onWait = [&](int seconds) {
    clock_.advance(seconds);
    // Out for one look after every third one.
    bool out = client_.waits.size() % 4 == 3;
    // The looks after waits 3, 7 and 11 find no disc, and readAgain then sets its count back to 0.
    // In between it gets to two re-reads 5 seconds apart, well below 20. Without the reset the
    // wait would give up after the fifth wait, at 25 - 5 = 20 seconds.
    cdrecord_.answer("inq", out ? StandInCdrecord::noMedium(true) : StandInCdrecord::discPresent());
    return false;
  };
  Reservation reservation(job, job.queueNumber());
  EXPECT_EQ(errorOf([&] { waitForMedium(reservation); }), "reservation timeout");
}

}  // namespace
}  // namespace tav
