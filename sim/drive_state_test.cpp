/*
 * Exercises the simulated drive below the burning tools: the text form of its state, the placement
 * of sessions, corruption of written blocks, lookup by name, and the operations on tray and
 * medium. Tests that need files build a TempMachine and reach a drive through its Machine, while
 * the parsing and placement tests work on plain values. One test forks processes onto a single
 * store to check the locking between them.
 */
#include "sim/drive_state.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "sim/control.h"
#include "sim/machine.h"
#include "sim/test_support.h"

namespace tav::sim {
namespace {

// DriveState has no equality operator, so the two values are compared through their serialized
// text. A field lost in writing would be missing from both texts, which is why some fields are
// also checked on the parsed value.
TEST(DriveState, SurvivesItsOwnFileFormat) {
  DriveState s;
  s.trayOpen = true;
  s.locked = true;
  s.medium = newMedium(MediumType::CdRw);
  s.medium.status = DiscStatus::Appendable;
  s.medium.tracks = {Track{1, 0, 1642, false}, Track{2, 13042, 300, true}};
  s.busyPid = 42;
  s.faults = {Fault{FaultKind::Hang, 30}, Fault{FaultKind::PowerCalibration, 0}};
  DriveState back = parseState(serializeState(s));
  EXPECT_EQ(serializeState(back), serializeState(s));
  EXPECT_TRUE(back.trayOpen);
  ASSERT_EQ(back.medium.tracks.size(), 2u);
  EXPECT_TRUE(back.medium.tracks[1].audio);
  EXPECT_EQ(back.medium.tracks[1].start, 13042);
  ASSERT_TRUE(back.takeFault(FaultKind::Hang));
  EXPECT_FALSE(back.hasFault(FaultKind::Hang));
}

TEST(DriveState, RefusesLinesItDoesNotKnow) {
  EXPECT_THROW(parseState("tray ajar\n"), Exception);
  EXPECT_THROW(parseState("medium floppy\n"), Exception);
  EXPECT_THROW(parseState("colour blue\n"), Exception);
  EXPECT_THROW(parseFault("smoke"), Exception);
  EXPECT_EQ(parseFault("becoming-ready=7").argument, 7);
}

// Session starts of a CD: 11400 blocks after the first session, 6900 after
// later ones; a DVD continues right after what is recorded.
TEST(Medium, PlacesSessionsWhereACdHasThem) {
  Medium cd = newMedium(MediumType::CdR);
  EXPECT_EQ(cd.nextSessionStart(), 0);
  cd.tracks.push_back(Track{1, 0, 1642, false});
  EXPECT_EQ(cd.nextSessionStart(), 13042);
  cd.tracks.push_back(Track{2, 13042, 1642, false});
  // The second session ends at 13042 + 1642 = 14684, and the shorter gap after it gives 21584.
  EXPECT_EQ(cd.nextSessionStart(), 14684 + 6900);
  EXPECT_EQ(cd.sessionStart(2), 13042);
  // The end is exclusive: 1642 blocks from block 0 end at 1642.
  EXPECT_EQ(cd.sessionEnd(1), 1642);
  Medium dvd = newMedium(MediumType::DvdPlusR);
  dvd.tracks.push_back(Track{1, 0, 5000, false});
  EXPECT_EQ(dvd.nextSessionStart(), 5000);
  EXPECT_EQ(dvd.capacity, kDvdCapacity);
}

// A corruption changes one byte of the run's own blocks, at the block it
// names (the middle one without a number), and is used up even when the
// block lies beyond what was written.
TEST(DriveState, ACorruptionChangesOneByteOfTheWrittenBlocks) {
  testing::TempMachine tm({"cd"});
  std::string image = tm.scratch("img") + "/medium.img";
  // Twenty blocks, of which the run covers only 10 to 19, so a change that lands outside it would
  // show too.
  const std::string written(20 * 2048, 'w');
  struct Case {
    const char* fault;
    // Byte offset in the whole image: corrupt=3 means block 13, whose middle byte is 13 * 2048 +
    // 1024 = 27648. corrupt=10 names block 20, the first one past the run.
    long changedAt;  // -1: nothing changed
  } cases[] = {{"corrupt=3", (10 + 3) * 2048 + 1024}, {"corrupt", (10 + 5) * 2048 + 1024}, {"corrupt=10", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    tav::test::writeFile(image, written);
    DriveState s;
    s.faults = {parseFault(c.fault), Fault{FaultKind::Hang, 1}};
    EXPECT_TRUE(corruptWrittenBlocks(s, image, 10, 10));
    EXPECT_FALSE(s.hasFault(FaultKind::Corrupt));
    EXPECT_TRUE(s.hasFault(FaultKind::Hang));
    std::string after = testing::readFile(image);
    ASSERT_EQ(after.size(), written.size());
    for (size_t at = 0; at < after.size(); ++at) {
      if (static_cast<long>(at) == c.changedAt) EXPECT_NE(after[at], 'w');
      else if (after[at] != 'w') ADD_FAILURE() << "changed at " << at;
    }
    EXPECT_FALSE(corruptWrittenBlocks(s, image, 10, 10)) << "used up";
  }
  EXPECT_EQ(faultText(parseFault("slow-read=250")), "slow-read=250");
}

TEST(Machine, FindsDrivesByEveryNameTheToolsUse) {
  testing::TempMachine tm({"cd", "dvd"});
  Machine m = tm.machine();
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"0,1,0", 1}, {"ATAPI:0,1,0", 1}, {"REMOTE:tavsim@localhost:0,0,0", 0},
               {"/dev/scd1", 1}, {"/dev/sr0", 0},  {"1", 1}};
  for (const Case& c : cases) {
    auto d = m.find(c.name);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->index, c.index) << c.name;
  }
  // A well-formed name of an absent drive gives an empty result, not an exception.
  EXPECT_FALSE(m.find("0,5,0"));
  EXPECT_FALSE(m.find("/dev/scd7"));
}

TEST(DriveStore, KeepsOneStateAcrossConcurrentChanges) {
  testing::TempMachine tm({"cd"});
  Machine m = tm.machine();
  DriveStore store = m.store(m.drives().front());
  std::vector<pid_t> children;
  // Separate processes share no memory, so only the lock on the store's files can keep their
  // changes apart. Each child leaves through _exit, which skips the exit handlers and buffered
  // output inherited from the test process.
  for (int c = 0; c < 4; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < 50; ++i) {
        store.update([](DriveState& s) {
          s.faults.push_back(Fault{FaultKind::Hang, 1});
          return true;
        });
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  // 4 children times 50 changes; an update that read the state before another had written it back
  // would lose a fault and lower the count.
  EXPECT_EQ(store.read().faults.size(), 200u);
}

}  // namespace
}  // namespace tav::sim

namespace tav::sim {
namespace {

TEST(Control, InsertsOnlyWhatTheDriveTakesAndExtractsSessions) {
  testing::TempMachine tm({"cd", "dvd"});
  Machine m = tm.machine();
  DriveConfig cd = findDrive(m, "0,0,0");
  EXPECT_THROW(insertMedium(m, cd, MediumType::DvdPlusRw, {}), Exception);
  EXPECT_THROW(insertMedium(m, cd, MediumType::CdRom, {}), Exception);
  EXPECT_THROW(findDrive(m, "0,9,0"), Exception);

  std::string image = tm.makeIso("pressed", {{"p.txt", "pressed\n"}});
  InsertOptions withImage;
  withImage.image = image;
  withImage.appendable = true;
  insertMedium(m, cd, MediumType::CdR, withImage);
  DriveState s = tm.state(0);
  EXPECT_EQ(s.medium.status, DiscStatus::Appendable);
  ASSERT_EQ(s.medium.tracks.size(), 1u);
  std::string out = tm.scratch("x") + "/s1.iso";
  EXPECT_EQ(extractData(m, cd, out, 1), s.medium.tracks[0].size);
  EXPECT_EQ(testing::readFile(out), testing::readFile(image));
  EXPECT_THROW(extractData(m, cd, out, 2), Exception);

  // Arms a fault first, so that the empty list after resetDrive shows that the reset removed it.
  armFault(m, cd, parseFault("hang=3"));
  setTray(m, cd, true);
  EXPECT_TRUE(tm.state(0).trayOpen);
  resetDrive(m, cd);
  EXPECT_TRUE(tm.state(0).faults.empty());
  removeMedium(m, cd);
  EXPECT_FALSE(tm.state(0).medium.present());
  EXPECT_THROW(extractData(m, cd, out, 0), Exception);
}

}  // namespace
}  // namespace tav::sim
