/*
 * Checks the store from outside: what its calls answer, what lies in the spool directory
 * afterwards and whether figures() agrees with it. A test first sets settings_ or puts stored
 * sessions into the spool, since the store takes both in when it is made, then opens sessions,
 * uploads, and closes, discards or removes them. Replacements passed in StoreServices stand in for
 * the disk, the clock and the check on burning, so full disks, failed writes and waits happen on
 * demand. Such a replacement is declared before the store, and the store before its sessions,
 * because locals are destroyed in reverse order.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "store/session.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

using testing::exists;
using testing::FakeWaiter;
using testing::messageOf;
using testing::readFile;

// Holds no store: a test makes its own, and can let it go at the end of a block and make another
// on the same spool, as a restart would.
class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> makeStore(StoreServices services = {}) {
    return std::make_unique<Store>(settings_, services);
  }
  std::unique_ptr<Session> open(Store& store, const std::string& owner, const std::string& id, bool create = true,
                                int connection = 1) {
    return store.openSession(waiter_, connection, owner, "key", id, create);
  }
  void upload(Session& session, const std::string& name, size_t bytes) {
    BufferInputStream in(std::string(bytes, 'u'));
    session.putFile(name, static_cast<int64_t>(bytes), 0644, 1000000000, in);
  }

  testing::TempDir spool_;
  // The two trailing slashes have to disappear from the paths the store builds: sessionPath("x")
  // is the plain spool path, one slash and x.
  StoreSettings settings_ = testing::settingsFor(spool_.path() + "//");
  FakeWaiter waiter_;
};

TEST_F(StoreTest, ScansTheStoredSessionsAndTheirSizes) {
  testing::makeStoredSession(spool_.path(), "alice-one", 3, 1, 1, 1000);
  testing::makeStoredSession(spool_.path(), "alice-two", 5, 2, 1, 1000);
  ::mkdir((spool_ / "no-info").c_str(), 0700);
  testing::writeFile(spool_ / "cdimage0.iso", "");
  auto store = makeStore();
  StoreFigures figures = store->figures();
  // The directory without an info file and the plain file are not sessions, so 2 are counted, with
  // 3 + 5 = 8 KB.
  EXPECT_EQ(figures.sessionsTotal, 2);
  EXPECT_EQ(figures.sizeInKBytes, 8);
  EXPECT_EQ(figures.activeSessions, 0);
  EXPECT_EQ(figures.maxSizeInKBytes, 4000 * 1024);
  EXPECT_EQ(store->sessionPath("x"), spool_.path() + "/x");
}

// A kill leaves the temporary sessions of its connections behind (counted,
// never to be opened again); the next store removes them and keeps the
// named ones.
TEST_F(StoreTest, TemporarySessionsAKillLeftAreRemovedNamedOnesKept) {
  {
    auto store = makeStore();
    // The last argument makes the session temporary, which puts kTemporaryMark into its directory.
    // The mark has to be there while the session is still open, as a killed process has no chance
    // to write it later.
    auto temporary = store->openSession(waiter_, 1, ":unknown-0-x", "key", "0001", true, true);
    auto named = open(*store, "alice", "0002", true, 2);
    upload(*temporary, "a", 3000);
    upload(*named, "b", 2000);
    EXPECT_TRUE(exists(spool_ / (std::string(":unknown_0_x-0001/") + kTemporaryMark)));
    EXPECT_FALSE(exists(spool_ / (std::string("alice-0002/") + kTemporaryMark)));
    named->close();
    temporary->close();
  }  // as a kill leaves them: the connection never removed its session
  ::mkdir((spool_ / "no-info").c_str(), 0700);
  // Without the mark, a directory with no info file is merely not counted; with it, the directory
  // is deleted like a temporary session.
  testing::writeFile(spool_ / (std::string("no-info/") + kTemporaryMark), "");  // killed before its info file was made
  auto store = makeStore();
  EXPECT_FALSE(exists(spool_ / ":unknown_0_x-0001"));
  EXPECT_FALSE(exists(spool_ / "no-info"));
  EXPECT_TRUE(exists(spool_ / "alice-0002/TAVserver.info"));
  EXPECT_EQ(store->figures().sessionsTotal, 1);
  EXPECT_EQ(store->figures().sizeInKBytes, 2);
}

TEST_F(StoreTest, MissingSpoolDirectory) {
  settings_.spoolDir = spool_ / "missing";
  EXPECT_EQ(messageOf([&] { makeStore(); }), "spoolDir does not exist");
}

TEST_F(StoreTest, ImageFilesOnTheSpoolTakeTheirRoomFromTheLimit) {
  settings_.imageOnTheFly = false;
  settings_.imageFiles = {spool_ / "cdimage0.iso", spool_ / "cdimage1.iso"};
  testing::writeFile(settings_.imageFiles[0], "old image");
  auto store = makeStore();
  EXPECT_EQ(readFile(settings_.imageFiles[0]), "");
  EXPECT_TRUE(exists(settings_.imageFiles[1]));
  // Each of the two images takes 800 MB off the limit: 4000 - 1600 = 2400 MB.
  EXPECT_EQ(store->figures().maxSizeInKBytes, (4000 - 2 * 800) * 1024);

  settings_.imageFiles = {spool_ / "missing/cdimage0.iso"};
  EXPECT_EQ(messageOf([&] { makeStore(); }), "can't create imageFile");
}

TEST_F(StoreTest, OwnerAndIdGiveTheDirectoryName) {
  auto store = makeStore();
  auto session = open(*store, "a-b", "c/d");
  // The hyphen separates owner and id, so one within the owner turns into an underscore. Left as
  // it was, sessions of owner a-b would begin like those of owner a. The slash goes because it
  // would name a directory below.
  EXPECT_EQ(session->path(), spool_.path() + "/a_b-c_d");
  EXPECT_TRUE(testing::isDirectory(spool_ / "a_b-c_d"));
  EXPECT_EQ(readFile(spool_ / "a_b-c_d/TAVserver.info"), "");
  EXPECT_EQ(store->figures().sessionsTotal, 1);
}

TEST_F(StoreTest, HostileOwnerStaysInsideTheSpool) {
  auto store = makeStore();
  auto session = open(*store, "../..", "../x");
  // Dots stay, slashes do not: .._..-.._x is one plain name, and no part of the path is ".." by
  // itself.
  EXPECT_EQ(session->path(), spool_.path() + "/.._..-.._x");
  upload(*session, "f", 10);
  EXPECT_TRUE(exists(spool_ / ".._..-.._x/track001/f"));
}

TEST_F(StoreTest, PlainFileWhereTheSessionDirectoryShouldBe) {
  testing::writeFile(spool_ / "alice-s1", "mine");
  auto store = makeStore();
  EXPECT_EQ(messageOf([&] { open(*store, "alice", "s1"); }), "Cannot get session directory.");
  EXPECT_EQ(readFile(spool_ / "alice-s1"), "mine");
  // The failed open must not leave the name marked as active, or a later open of it would be
  // refused.
  EXPECT_EQ(store->figures().activeSessions, 0);
}

TEST_F(StoreTest, ActiveSessionsCannotBeOpenedTwiceOrRemoved) {
  auto store = makeStore();
  auto session = open(*store, "alice", "s1");
  EXPECT_EQ(messageOf([&] { open(*store, "alice", "s1", false, 2); }), "The session ID is already active.");
  EXPECT_EQ(messageOf([&] { store->removeSession("alice-s1"); }), "Cannot remove an active session.");
  session->close();
  store->removeSession("alice-s1");
  EXPECT_FALSE(exists(spool_ / "alice-s1"));
  EXPECT_EQ(store->figures().sessionsTotal, 0);
}

TEST_F(StoreTest, CreateReplacesAStoredSessionAndOpenKeepsIt) {
  testing::makeStoredSession(spool_.path(), "alice-s1", 4, 2, 1, 1000);
  ManualClock clock(2000000000);
  auto store = makeStore({.clock = &clock});
  {
    auto kept = open(*store, "alice", "s1", false);
    EXPECT_FALSE(kept->isNew());
    EXPECT_EQ(kept->files(), 2);
    struct stat st;
    ASSERT_EQ(::stat((spool_ / "alice-s1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2000000000);  // touched: now the most recently used
  }
  EXPECT_EQ(store->figures().sessionsTotal, 1);
  auto fresh = open(*store, "alice", "s1", true);
  EXPECT_TRUE(fresh->isNew());
  EXPECT_EQ(fresh->files(), 0);
  EXPECT_FALSE(exists(spool_ / "alice-s1/track001/data"));
  StoreFigures figures = store->figures();
  EXPECT_EQ(figures.sessionsTotal, 1);
  EXPECT_EQ(figures.sizeInKBytes, 0);
}

TEST_F(StoreTest, SessionInfoAndListing) {
  testing::makeStoredSession(spool_.path(), "alice-one", 3, 1, 1, 1000);
  testing::makeStoredSession(spool_.path(), "alice-two", 5, 2, 1, 1000);
  // Shares its first letters with alice but not the whole owner and hyphen, so a listing that
  // matched loosely would return it.
  testing::makeStoredSession(spool_.path(), "alicia-three", 5, 2, 1, 1000);
  auto store = makeStore();
  SessionCounts two = store->sessionInfo("alice", "key", "two");
  EXPECT_EQ(two.files, 2);
  EXPECT_EQ(two.sizeInKBytes, 5);
  SessionCounts none = store->sessionInfo("alice", "key", "none");
  EXPECT_EQ(none.files + none.tracks + none.sizeInKBytes, 0);

  std::vector<std::string> ids = store->listSessions("alice", "key", 100);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(store->listSessions("alice", "key", 1).size(), 1u);
  EXPECT_TRUE(store->listSessions("bob", "key", 100).empty());
}

TEST_F(StoreTest, SpoolLimitEvictsTheOldestClosedSessions) {
  settings_.maxMBytesInSpoolDir = 1;
  testing::makeStoredSession(spool_.path(), "old-a", 800, 1, 1, 1000);
  testing::makeStoredSession(spool_.path(), "old-b", 800, 1, 1, 2000);
  auto store = makeStore();
  // The spool is already over its 1024 KB, but the scan alone removes nothing.
  EXPECT_EQ(store->figures().sizeInKBytes, 1600);
  auto session = open(*store, "new", "c");
  upload(*session, "f", 100);
  EXPECT_FALSE(exists(spool_ / "old-a"));
  EXPECT_TRUE(exists(spool_ / "old-b/track001/data"));
  // One eviction is enough: old-a has the older time, and the 800 KB of old-b plus 100 bytes make
  // 801 KB, below 1024.
  EXPECT_EQ(store->figures().sizeInKBytes, 801);
  EXPECT_EQ(store->figures().sessionsTotal, 2);
}

TEST_F(StoreTest, FullDiskRemovesTheLeastRecentlyUsedClosedSession) {
  // 100 KB disk: two closed sessions of 30 KB, the third upload needs 50.
  testing::makeStoredSession(spool_.path(), "old-a", 30, 1, 1, 2000);
  // The older time is on the later name, so eviction by name would take the wrong one. 60 KB are
  // in use and 40 free; without old-b 70 are free, enough for the 50, and old-a stays.
  testing::makeStoredSession(spool_.path(), "old-b", 30, 1, 1, 1000);
  testing::SmallDisk disk(spool_.path(), 100 * 1024);
  auto store = makeStore({.fileSystem = &disk});
  auto session = open(*store, "new", "c");
  upload(*session, "f", 50 * 1024);
  EXPECT_EQ(readFile(spool_ / "new-c/track001/f"), std::string(50 * 1024, 'u'));
  EXPECT_FALSE(exists(spool_ / "old-b"));
  EXPECT_EQ(readFile(spool_ / "old-a/track001/data"), std::string(30 * 1024, 'o'));
}

// The names below the spool, in order.
std::vector<std::string> spoolNames(const std::filesystem::path& spool) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(spool)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StoreTest, ARemovedSessionLeavesTheSpoolAtOnceAndItsTreeGoesLater) {
  settings_.removalQuietMillis = 3600 * 1000;  // nothing is deleted by the thread
  testing::makeStoredSession(spool_.path(), "old-a", 30, 1, 1, 1000);
  {
    auto store = makeStore();
    auto dropped = open(*store, "tmp", "d");
    upload(*dropped, "f", 20 * 1024);
    dropped->discard();
    EXPECT_EQ(store->figures().activeSessions, 0);
    store->removeSession("old-a");
    // Neither is a session any more, in the spool or in the figures ...
    EXPECT_EQ(spoolNames(spool_.path()), std::vector<std::string>{kRemovedDir});
    EXPECT_EQ(store->figures().sessionsTotal, 0);
    EXPECT_EQ(store->figures().sizeInKBytes, 0);
    // ... while their trees still wait to be deleted.
    EXPECT_EQ(spoolNames(spool_ / kRemovedDir).size(), 2u);
    // The same name is free again at once, though the tree of the first tmp-d still waits.
    // Discarded as well, the second one joins it under kRemovedDir, so the two must not collide
    // there.
    auto next = open(*store, "tmp", "d");
    EXPECT_TRUE(next->isNew());
    upload(*next, "f", 1);
    next->discard();
  }
  // A store that goes deletes what still waits.
  EXPECT_TRUE(spoolNames(spool_.path()).empty());
}

TEST_F(StoreTest, TheRemovalThreadDeletesOnceTheRemovalsStop) {
  settings_.removalQuietMillis = 10;
  auto store = makeStore();
  for (const char* id : {"a", "b", "c"}) {
    auto session = open(*store, "tmp", id);
    upload(*session, "f", 1024);
    session->discard();
  }
  // Polls for up to 500 * 10 ms = 5 s and stops as soon as the spool is empty, kRemovedDir
  // included.
  for (int i = 0; i < 500 && !spoolNames(spool_.path()).empty(); ++i) ::usleep(10000);
  EXPECT_TRUE(spoolNames(spool_.path()).empty());
}

TEST_F(StoreTest, AFullDiskTakesTheRoomOfRemovedTreesBeforeAnyStoredSessionGoes) {
  settings_.removalQuietMillis = 3600 * 1000;
  // 100 KB disk: a closed session of 30 KB and a removed one of 60 KB whose
  // tree is still there; the next upload needs 50.
  testing::makeStoredSession(spool_.path(), "old-a", 30, 1, 1, 1000);
  testing::SmallDisk disk(spool_.path(), 100 * 1024);
  auto store = makeStore({.fileSystem = &disk});
  auto dropped = open(*store, "tmp", "d");
  upload(*dropped, "f", 60 * 1024);
  // Of 100 KB, 30 belong to old-a and 60 to the discarded tree, so 10 are free. With the thread
  // kept idle for an hour, the upload itself has to get the tree deleted; 70 KB are then free.
  dropped->discard();
  auto session = open(*store, "new", "c");
  upload(*session, "f", 50 * 1024);
  EXPECT_EQ(readFile(spool_ / "new-c/track001/f"), std::string(50 * 1024, 'u'));
  EXPECT_EQ(readFile(spool_ / "old-a/track001/data"), std::string(30 * 1024, 'o'));
  EXPECT_EQ(spoolNames(spool_.path()), (std::vector<std::string>{"new-c", "old-a"}));
}

TEST_F(StoreTest, FullDiskWithOnlyOpenSessionsIsOutOfDiskSpace) {
  testing::makeStoredSession(spool_.path(), "old-a", 30, 1, 1, 1000);
  testing::SmallDisk disk(spool_.path(), 64 * 1024);
  auto store = makeStore({.fileSystem = &disk});
  // A session that is not there is made even with create false. It is empty and open, so it can
  // neither give room nor be evicted.
  auto keep = open(*store, "alice", "a", false);
  auto session = open(*store, "new", "c", true, 2);
  std::string data(60 * 1024, 'u');
  data += "next";
  BufferInputStream in(data);
  // 34 of the 64 KB are free and 60 are needed, so old-a goes.
  EXPECT_EQ(messageOf([&] { session->putFile("f", 60 * 1024, 0644, 0, in); }), "<no exception>")
      << "alice-a is not a stored session: old-a can go";
  EXPECT_FALSE(exists(spool_ / "old-a"));

  BufferInputStream more(std::string(60 * 1024, 'v') + "next");
  // Now 4 KB are free and both sessions are open, so neither may be removed. The 60 KB are read
  // off the stream all the same, which is why the line after them is "next".
  EXPECT_EQ(messageOf([&] { session->putFile("g", 60 * 1024, 0644, 0, more); }), "out of disk space");
  std::string line;
  ASSERT_TRUE(more.readLine(line, 100));
  EXPECT_EQ(line, "next");
  EXPECT_EQ(readFile(spool_ / "new-c/track001/f"), std::string(60 * 1024, 'u'));
  EXPECT_TRUE(exists(spool_ / "alice-a/TAVserver.info"));
}

// Writes fail with a chosen error once.
class FailingWrites : public SpoolFileSystem {
 public:
  std::optional<SpaceInfo> space(const std::string& path) override { return real().space(path); }
  std::optional<FileInfo> examine(const std::string& path) override { return real().examine(path); }
  // Each write fails with the value error has at that moment, and touches no descriptor; a test
  // changes it between writes.
  ssize_t write(int, const char*, size_t) override {
    errno = error;
    return -1;
  }
  int error = 0;
};

TEST_F(StoreTest, FailedWritesAreClassified) {
  FailingWrites fileSystem;
  auto store = makeStore({.fileSystem = &fileSystem});
  struct Case {
    int error;
    const char* message;
  } cases[] = {
      {EBADF, "bad file descriptor"}, {EFBIG, "file to big"}, {EIO, "hardware error"},
      {EINTR, "unknown error"},       {EPERM, "unknown error"},
  };
  for (const Case& c : cases) {
    fileSystem.error = c.error;
    EXPECT_EQ(messageOf([&] { store->write("abc", 3, 1); }), c.message);
  }
  // With nothing to remove, a full disk is the end.
  fileSystem.error = ENOSPC;
  EXPECT_EQ(messageOf([&] { store->write("abc", 3, 1); }), "out of disk space");
  // Only bytes that were written count.
  EXPECT_EQ(store->figures().sizeInKBytes, 0);
}

TEST_F(StoreTest, FreeSpaceKeepsTheReservedBlocks) {
  settings_.reservedMBytes = 1;  // 1024 blocks of 1 KB
  testing::makeStoredSession(spool_.path(), "old-a", 10, 1, 1, 1000);
  // 1044 KB in all, less 10 for old-a, leave 1034 free. Before f 1034 and before g 1026 are above
  // the reserve of 1024; before h 1018 are not, so old-a goes, although h itself would have
  // fitted.
  testing::SmallDisk disk(spool_.path(), 1024 * 1024 + 20 * 1024);
  auto store = makeStore({.fileSystem = &disk});
  auto session = open(*store, "new", "c");
  // The reserve is looked at before each write: f and g find more than
  // 1024 blocks free, h finds less.
  upload(*session, "f", 8 * 1024);
  upload(*session, "g", 8 * 1024);
  EXPECT_TRUE(exists(spool_ / "old-a"));
  upload(*session, "h", 8 * 1024);
  EXPECT_FALSE(exists(spool_ / "old-a"));
}

// A writer that starves until the store has slept three seconds.
class StarvingWriter : public BurnCheck, public ManualClock {
 public:
  StarvingWriter() : ManualClock(1000) {}
  // Clock and check are one object, so the store's own sleeps end the starvation: it holds while
  // sleeps is 0, 1 or 2 and stops at 3. A check that stayed true would leave the upload waiting.
  bool writerStarving() const override { return starving && sleeps < 3; }
  void sleepSeconds(int seconds) override {
    ManualClock::sleepSeconds(seconds);
    ++sleeps;
  }
  bool starving = false;
  int sleeps = 0;
};

TEST_F(StoreTest, WritesWaitWhileAWriterBurnsWithALowFifo) {
  StarvingWriter writer;
  auto store = makeStore({.burning = &writer, .clock = &writer});
  auto session = open(*store, "alice", "s1");

  upload(*session, "a", 10);
  EXPECT_EQ(writer.sleeps, 0);

  writer.starving = true;
  upload(*session, "b", 10);
  EXPECT_EQ(writer.sleeps, 3);
  EXPECT_EQ(readFile(session->path() + "/track001/b"), std::string(10, 'u'));
}

TEST_F(StoreTest, CloseWithRemoveSessionsLeavesNothing) {
  settings_.removeSessions = true;
  auto store = makeStore();
  auto session = open(*store, "alice", "s1");
  upload(*session, "f", 10);
  session->close();
  // With removeSessions set, close() itself removes the session; no call of removeSession is
  // needed.
  EXPECT_FALSE(exists(spool_ / "alice-s1"));
  EXPECT_EQ(store->figures().sessionsTotal, 0);
}

}  // namespace
}  // namespace tav
