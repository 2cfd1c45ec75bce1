// The store and its sessions against what a crash, a hostile client or a
// lying info file leaves behind: links made by the session are only read,
// counts survive without a close, the spool size follows the disk, huge
// announced lengths are refused and failed uploads leave nothing, also while
// other connections upload and remove sessions at the same time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "store/session.h"
#include "store/session_counts.h"
#include "store/store.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

using testing::exists;
using testing::messageOf;
using testing::readFile;

// The largest length a client can announce. Added to bytes a session already holds it is past
// int64_t, so a limit check that sums the two could wrap and let the upload through.
constexpr int64_t kHugeLength = INT64_MAX;

std::string nextLine(InputStream& in) {
  std::string line;
  return in.readLine(line, 1024) ? line : "<end>";
}

// Members go in reverse order of declaration: store_ is last, so the store is destroyed while its
// settings, services, waiter and both directories still exist. spool_ has to come before
// settings_, whose initialiser takes its path. Sessions are locals of the tests and are gone
// before the fixture is.
class StoreIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((server_ / "export").c_str(), 0755);
    testing::writeFile(server_ / "export/keep", "canary");
  }
  // The store is made at the first call, not in SetUp, so a test can still change settings_ or put
  // files into the spool for the start-up scan to find. After restart() the next call makes a new
  // one, which scans again.
  std::unique_ptr<Store>& store() {
    if (!store_) store_ = std::make_unique<Store>(settings_, services_);
    return store_;
  }
  std::unique_ptr<Session> open(const std::string& owner, const std::string& id, bool create, int connection = 1) {
    return store()->openSession(waiter_, connection, owner, "key", id, create);
  }
  // The session directory as a kill at this moment would leave it, under
  // another name: what a restarted daemon finds.
  void snapshot(const std::string& from, const std::string& to) {
    // copy_symlinks keeps a linked track a link. Without it the copy would hold a real directory
    // with the server's files in it, and a write into the track could no longer reach the server
    // directory the tests watch.
    std::filesystem::copy(spool_ / from, spool_ / to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  }
  void restart() { store_.reset(); }
  void upload(Session& session, const std::string& name, const std::string& bytes) {
    BufferInputStream in(bytes);
    session.putFile(name, static_cast<int64_t>(bytes.size()), 0644, 0, in);
  }

  testing::TempDir spool_;
  testing::TempDir server_;
  StoreSettings settings_ = testing::settingsFor(spool_.path());
  StoreServices services_;
  testing::FakeWaiter waiter_;
  std::unique_ptr<Store> store_;
};

// ---- Links: a track linked to a server directory is only ever read ----

TEST_F(StoreIntegrity, AReopenedSessionWithLostCountsNeverWritesIntoALinkedTrack) {
  auto session = open("alice", "s1", true);
  session->linkTrack(server_ / "export", "dir");
  snapshot("alice-s1", "alice-s2");
  session.reset();
  // As the daemon of old left an open session at a crash: no counts.
  testing::writeFile(spool_ / "alice-s2/TAVserver.info", "");
  ::unlink((spool_ / "alice-s2/TAVserver.counts").c_str());
  restart();
  auto reopened = open("alice", "s2", false);
  // The track on disk is still the link, but neither info nor counts say anything about it. Were
  // track001 taken for an ordinary directory, this upload would create export/x.
  upload(*reopened, "x", "evil");
  EXPECT_FALSE(exists(server_ / "export/x"));
  reopened->remove("keep");
  EXPECT_EQ(readFile(server_ / "export/keep"), "canary");
  EXPECT_TRUE(testing::isLink(spool_ / "alice-s2/track001"));
  // The link is still track 1, and the upload went into a second track.
  EXPECT_EQ(reopened->tracks(), 2);
}

TEST_F(StoreIntegrity, ANewTrackNeverTakesThePlaceOfAStoredOne) {
  auto session = open("alice", "s1", true);
  session->newTrack("iso", false);
  BufferInputStream image("IMAGE");
  session->storeTrack(image, 5);
  session->close();
  // Written after close(), which writes the info file itself. It now claims no tracks while
  // track001.iso is on disk.
  testing::writeFile(spool_ / "alice-s1/TAVserver.info", "sizeInKBytes=0\nfiles=0\ntracks=0\n");
  session = open("alice", "s1", false);
  // Numbering from the info file would give 1 again, and the next storeTrack would write over
  // IMAGE; the file on disk makes it 2.
  EXPECT_EQ(session->newTrack("iso", false), 2);
  BufferInputStream other("OTHER");
  session->storeTrack(other, 5);
  EXPECT_EQ(readFile(spool_ / "alice-s1/track001.iso"), "IMAGE");
  EXPECT_EQ(readFile(spool_ / "alice-s1/track002.iso"), "OTHER");
}

TEST_F(StoreIntegrity, ALinkPlacedBelowTheTrackIsNeverFollowed) {
  auto session = open("alice", "s1", true);
  session->mkdir("d", 0755, 0);
  session->close();
  // A link the session did not make (an earlier version, an administrator).
  ::rmdir((spool_ / "alice-s1/track001/d").c_str());
  ASSERT_EQ(::symlink((server_ / "export").c_str(), (spool_ / "alice-s1/track001/d").c_str()), 0);
  session = open("alice", "s1", false);
  session->firstTrack();
  BufferInputStream in("evil");
  // The link is in the middle of the path, so testing only the last name would miss it. Both calls
  // have to refuse before they touch the server directory.
  EXPECT_EQ(messageOf([&] { session->putFile("d/x", 4, 0644, 0, in); }), "file name contains link");
  EXPECT_EQ(messageOf([&] { session->remove("d/keep"); }), "file name contains link");
  EXPECT_FALSE(exists(server_ / "export/x"));
  EXPECT_EQ(readFile(server_ / "export/keep"), "canary");
}

// ---- Counts: true at every acknowledged change ----

TEST_F(StoreIntegrity, CountsOfAnOpenSessionSurviveAKill) {
  auto session = open("alice", "s1", true);
  upload(*session, "a", std::string(3000, 'a'));
  session->newTrack("iso", false);
  BufferInputStream image("IMAGE");
  session->storeTrack(image, 5);
  snapshot("alice-s1", "alice-crashed");
  SessionCounts seen = store()->sessionInfo("alice", "key", "crashed");
  EXPECT_EQ(seen.files, 1);
  EXPECT_EQ(seen.tracks, 2);
  // 3000 + 5 = 3005 bytes, rounded up to 3 KB. The iso track adds to the tracks and the size but
  // not to the files.
  EXPECT_EQ(seen.sizeInKBytes, 3);
  session.reset();
  restart();
  auto reopened = open("alice", "crashed", false);
  EXPECT_EQ(reopened->files(), 1);
  EXPECT_EQ(reopened->tracks(), 2);
  // The stored size is in whole KB, so the reopened session starts from 3 * 1024 = 3072 bytes and
  // not from the exact 3005.
  EXPECT_EQ(reopened->totalBytes(), 3 * 1024);
}

TEST_F(StoreIntegrity, AnInfoFileThatDisagreesWithTheDiskIsRebuilt) {
  auto session = open("alice", "s1", true);
  upload(*session, "a", std::string(3000, 'a'));
  upload(*session, "b", std::string(2000, 'b'));
  session->newTrack("iso", false);
  BufferInputStream image("IMAGE");
  session->storeTrack(image, 5);
  session->close();
  testing::writeFile(spool_ / "alice-s1/TAVserver.info", "sizeInKBytes=1\nfiles=0\ntracks=1\n");
  session = open("alice", "s1", false);
  EXPECT_EQ(session->files(), 2);
  EXPECT_EQ(session->tracks(), 2);
  // The tracks were counted again on disk, which gives exact bytes: 3000 + 2000 + 5. A size taken
  // from an info file would be a multiple of 1024. close() then writes the 5005 bytes as 5 KB.
  EXPECT_EQ(session->totalBytes(), 5005);
  session->close();
  EXPECT_EQ(readFile(spool_ / "alice-s1/TAVserver.info"), "sizeInKBytes=5\nfiles=2\ntracks=2\n");
}

// ---- Spool accounting ----

TEST_F(StoreIntegrity, ManyTinyUploadsAndTheirRemovalGiveEveryByteBack) {
  // 2 MB are 2048 KB. If each one-byte upload were rounded up to a KB, 4000 of them would pass the
  // limit and bob-keep, the only closed session, would be removed to make room.
  settings_.maxMBytesInSpoolDir = 2;
  testing::makeStoredSession(spool_.path(), "bob-keep", 10, 1, 1, 1000);
  {
    auto session = open("alice", "s1", true);
    for (int i = 0; i < 4000; ++i) upload(*session, "f" + std::to_string(i), "x");
    EXPECT_EQ(store()->figures().sizeInKBytes, 10 + 4);
  }
  EXPECT_TRUE(exists(spool_ / "bob-keep/track001/data")) << "4000 bytes are no 4000 KB";
  store()->removeSession("alice-s1");
  EXPECT_EQ(store()->figures().sizeInKBytes, 10);
  auto session = open("carol", "s1", true);
  upload(*session, "ten", std::string(10 * 1024, 't'));
  EXPECT_TRUE(exists(spool_ / "bob-keep/track001/data"));
  EXPECT_EQ(store()->figures().sizeInKBytes, 20);
}

TEST_F(StoreIntegrity, TheStartUpScanCountsWhatLiesOnDisk) {
  testing::makeStoredSession(spool_.path(), "bob-keep", 10, 1, 1, 1000);
  // The info file claims 5000000 KB for 10 KB of data. Believed, it would put the spool over a
  // limit of 4000 * 1024 KB and cost stored sessions their place.
  testing::writeFile(spool_ / "bob-keep/TAVserver.info", "sizeInKBytes=5000000\nfiles=1\ntracks=1\n");
  testing::writeFile(spool_ / "bob-keep/TAVserver.info.tmpa1b2c3", "sizeInKBytes=");  // a rewrite a kill cut short
  EXPECT_EQ(store()->figures().sizeInKBytes, 10);
  EXPECT_FALSE(exists(spool_ / "bob-keep/TAVserver.info.tmpa1b2c3"));
  // Counts short of the disk are rebuilt, and written, by the scan.
  restart();
  testing::writeFile(spool_ / "bob-keep/TAVserver.info", "sizeInKBytes=1\nfiles=0\ntracks=0\n");
  EXPECT_EQ(store()->figures().sessionsTotal, 1);
  EXPECT_EQ(readFile(spool_ / "bob-keep/TAVserver.info"), "sizeInKBytes=10\nfiles=1\ntracks=1\n");
}

// The KB the tracks of every session directory hold, as the store counts
// them.
int64_t spoolKiloBytesOnDisk(const std::string& spool) {
  int64_t bytes = 0;
  for (const auto& session : std::filesystem::directory_iterator(spool)) {
    for (const auto& entry : std::filesystem::directory_iterator(session.path())) {
      // Info and counts files have no track number and are skipped. So are the trees waiting under
      // kRemovedDir, since they lie there under session names; the store has already taken them
      // off its size.
      if (trackNumberOf(entry.path().filename().string()) == 0) continue;
      // Has to come first: is_regular_file and is_directory follow links, and the server's files
      // are not bytes of the spool.
      if (entry.is_symlink()) continue;
      if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
      if (!entry.is_directory()) continue;
      for (const auto& below : std::filesystem::recursive_directory_iterator(entry.path())) {
        if (!below.is_symlink() && below.is_regular_file()) bytes += static_cast<int64_t>(below.file_size());
      }
    }
  }
  // Bytes are summed first and rounded up once: 1 byte gives 1 KB, and 4000 files of one byte give
  // 4 KB.
  return (bytes + 1023) / 1024;
}

// Seeded uploads, replacements, removals, cut-off and refused uploads,
// tracks and removed sessions: after each, the store's size is what the
// disk holds.
TEST_F(StoreIntegrity, TheSpoolSizeFollowsEveryChange) {
  settings_.maxMBytesPerSession = 1;
  std::mt19937 random(99);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::unique_ptr<Session> session = open("alice", "s0", true);
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(pick(0, 2)) + "/f" + std::to_string(pick(0, 4));
    std::string bytes(static_cast<size_t>(pick(0, 300000)), 'b');
    BufferInputStream in(bytes);
    // One upload in five announces 1 to 5000 bytes more than the stream has, and so is cut off.
    int64_t announced = static_cast<int64_t>(bytes.size()) + (pick(0, 4) == 0 ? pick(1, 5000) : 0);
    switch (pick(0, 6)) {
      case 0:
      case 1:
        messageOf([&] { session->putFile(name, announced, 0644, 0, in); });
        break;
      case 2:
        messageOf([&] { session->remove(name.substr(0, pick(0, 1) ? 2 : name.size())); });
        break;
      case 3:
        messageOf([&] {
          session->newTrack(pick(0, 1) ? "iso" : "inf", false);
          session->storeTrack(in, announced);
        });
        break;
      case 4:
        messageOf([&] {
          // The piece is left unfinished, so whatever step follows has to deal with its bytes:
          // another upload, a new track or the session's end.
          session->putFileStart(name);
          session->putFileContinue(in, announced);
        });
        break;
      case 5:
        // The 20 extra keep the length above the 15 characters of the header even when bytes is
        // empty.
        messageOf([&] { session->putDummy(name, announced + 20, 0644, 0, "///... header *"); });
        break;
      default: {
        // Kept because the assignment below destroys the old session. That also ends its activity,
        // without which removeSession would refuse it.
        std::string old = session->name();
        session = open("alice", "s" + std::to_string(i), true);
        if (pick(0, 1)) store()->removeSession(old);
      }
    }
    ASSERT_EQ(store()->figures().sizeInKBytes, spoolKiloBytesOnDisk(spool_.path())) << "step " << i;
  }
}

// ---- Announced lengths ----

TEST_F(StoreIntegrity, AHugeAnnouncedLengthIsRefusedWithoutStoringAnything) {
  settings_.maxMBytesPerSession = 1;
  auto session = open("alice", "s1", true);
  upload(*session, "some", std::string(600 * 1024, 's'));
  std::string flood(3 * 1024 * 1024, 'f');
  BufferInputStream file(flood);
  // The stream has only 3 MB. Reading on towards the announced end would finish with "unexpected
  // end of inStream", so this message shows that the limit was the reason. With 600 KB stored, 424
  // KB of the 1 MB are free, and 600 KB plus kHugeLength is past int64_t.
  EXPECT_EQ(messageOf([&] { session->putFile("big", kHugeLength, 0644, 0, file); }), "session to big");
  EXPECT_FALSE(exists(session->path() + "/track001/big"));
  session->putFileStart("piece");
  BufferInputStream piece(flood);
  EXPECT_EQ(messageOf([&] { session->putFileContinue(piece, kHugeLength); }), "session to big");
  session->newTrack("iso", false);
  BufferInputStream track(flood);
  EXPECT_EQ(messageOf([&] { session->storeTrack(track, kHugeLength); }), "session to big");
  EXPECT_EQ(session->totalBytes(), 600 * 1024);
  EXPECT_EQ(store()->figures().sizeInKBytes, 600);
}

// ---- Uploads that do not complete ----

TEST_F(StoreIntegrity, AnUploadCutOffLeavesNothing) {
  auto session = open("alice", "s1", true);
  BufferInputStream cut(std::string(40, 'z'));
  // 40 of the 100 announced bytes arrive. The file must go, and its bytes must leave the counts of
  // both the session and the store.
  EXPECT_EQ(messageOf([&] { session->putFile("cut", 100, 0644, 0, cut); }), "unexpected end of inStream");
  EXPECT_FALSE(exists(session->path() + "/track001/cut"));
  EXPECT_EQ(session->files(), 0);
  EXPECT_EQ(session->totalBytes(), 0);
  EXPECT_EQ(store()->figures().sizeInKBytes, 0);

  session->newTrack("iso", false);
  BufferInputStream track(std::string(40, 'z'));
  EXPECT_EQ(messageOf([&] { session->storeTrack(track, 100); }), "unexpected end of inStream");
  EXPECT_FALSE(exists(session->path() + "/track002.iso"));
  EXPECT_EQ(session->tracks(), 1);
  EXPECT_EQ(store()->figures().sizeInKBytes, 0);
}

TEST_F(StoreIntegrity, AnUnfinishedFileGoesWhenTheSessionCloses) {
  auto session = open("alice", "s1", true);
  session->putFileStart("piece");
  BufferInputStream in("0123456789");
  // All 10 bytes arrive, but nothing says that the file is complete; close() takes it for
  // unfinished, and its bytes leave the size.
  session->putFileContinue(in, 10);
  std::string path = session->path() + "/track001/piece";
  EXPECT_TRUE(exists(path));
  session->close();
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(readFile(spool_ / "alice-s1/TAVserver.info"), "sizeInKBytes=0\nfiles=0\ntracks=1\n");
  EXPECT_EQ(store()->figures().sizeInKBytes, 0);
}

TEST_F(StoreIntegrity, AnUploadOverTheLimitLeavesTheOldFileAndNoNewOne) {
  settings_.maxMBytesPerSession = 1;
  auto session = open("alice", "s1", true);
  upload(*session, "old", "old");
  BufferInputStream in(std::string(2 * 1024 * 1024, 'n') + "next\n");
  EXPECT_EQ(messageOf([&] { session->putFile("old", 2 * 1024 * 1024, 0644, 0, in); }), "session to big");
  // The refused upload still read its announced 2 MB, so the next command on the connection starts
  // at the right byte.
  EXPECT_EQ(nextLine(in), "next");
  EXPECT_EQ(readFile(session->path() + "/track001/old"), "old");
  BufferInputStream fresh(std::string(2 * 1024 * 1024, 'n'));
  EXPECT_EQ(messageOf([&] { session->putFile("new", 2 * 1024 * 1024, 0644, 0, fresh); }), "session to big");
  EXPECT_FALSE(exists(session->path() + "/track001/new"));
  EXPECT_EQ(session->files(), 1);
}

// ---- Several connections at once ----

TEST_F(StoreIntegrity, AStartUpScanDeletesWhatARemovalCutShortLeft) {
  testing::makeStoredSession(spool_.path(), "bob-keep", 10, 1, 1, 1000);
  ::mkdir((spool_ / kRemovedDir).c_str(), 0700);
  // A removed session keeps its tree here until it is deleted. A session of the same name has been
  // stored since and must not be mixed up with it: 20 KB count, not 30.
  std::filesystem::rename(spool_ / "bob-keep", spool_ / kRemovedDir + "/bob-keep.1");
  testing::makeStoredSession(spool_.path(), "bob-keep", 20, 1, 1, 1000);
  EXPECT_EQ(store()->figures().sizeInKBytes, 20);
  EXPECT_EQ(store()->figures().sessionsTotal, 1);
  EXPECT_FALSE(exists(spool_ / kRemovedDir));
}

// Two connections fill their sessions to the byte while a third stores
// and removes sessions (and replaces one) as fast as it can: every byte
// of the two is stored, each limit holds to the byte, nothing removed is
// left, and the store's size is what the disk holds.
TEST_F(StoreIntegrity, UploadsIntoTwoSessionsWhileAThirdRemovesSessions) {
  settings_.maxMBytesPerSession = 4;
  // The same limit as the 4 MB above, in bytes. 40 * 20 KB + 2 * 1536 KB = 3872 KB, so 224 KB are
  // left when a thread comes to "over" and "rest".
  constexpr int64_t kLimit = 4 * 1024 * 1024;
  constexpr size_t kSmall = 20 * 1024;
  constexpr size_t kLarge = 1536 * 1024;  // two chunks
  struct Uploader {
    std::string owner;
    char byte;
    std::unique_ptr<Session> session;
    std::vector<std::string> refusals;
  };
  // Sized before the threads start: each holds a reference to its element, which growth of the
  // vector would invalidate.
  std::vector<Uploader> uploaders(2);
  uploaders[0] = {"alice", 'a', open("alice", "a", true, 1), {}};
  uploaders[1] = {"bob", 'b', open("bob", "b", true, 2), {}};
  auto put = [](Session& session, const std::string& name, size_t size, char byte) {
    BufferInputStream in(std::string(size, byte) + "next\n");
    std::string message = messageOf([&] { session.putFile(name, static_cast<int64_t>(size), 0644, 0, in); });
    EXPECT_EQ(nextLine(in), "next") << name;
    return message;
  };
  std::vector<std::thread> threads;
  for (Uploader& uploader : uploaders) {
    threads.emplace_back([&put, &uploader] {
      Session& session = *uploader.session;
      for (int i = 0; i < 40; ++i) EXPECT_EQ(put(session, "small" + std::to_string(i), kSmall, uploader.byte), "<no exception>");
      for (int i = 0; i < 2; ++i) EXPECT_EQ(put(session, "large" + std::to_string(i), kLarge, uploader.byte), "<no exception>");
      uploader.refusals.push_back(put(session, "over", kLarge, uploader.byte));
      // If the refused upload had left bytes in the count, "rest" would come out too small and the
      // files on disk would not add up to the limit.
      size_t rest = static_cast<size_t>(kLimit - session.totalBytes());
      EXPECT_EQ(put(session, "rest", rest, uploader.byte), "<no exception>");
      uploader.refusals.push_back(put(session, "byte", 1, uploader.byte));
    });
  }
  threads.emplace_back([&] {
    // This thread has its own waiter, as waiter_ belongs to the fixture. Its calls of store() only
    // read the pointer, because the open() calls above have already made the store.
    testing::FakeWaiter waiter;
    for (int i = 0; i < 30; ++i) {
      std::string id = "r" + std::to_string(i);
      auto removed = store()->openSession(waiter, 3, "carol", "key", id, true);
      upload(*removed, "f", std::string(300 * 1024, 'c'));
      removed->close();
      store()->removeSession(removed->name());
      // Made anew each time: the stored one is removed as it is replaced.
      auto replaced = store()->openSession(waiter, 3, "carol", "key", "keep", true);
      upload(*replaced, "f" + std::to_string(i), std::string(100 * 1024, 'k'));
      replaced->close();
    }
  });
  for (std::thread& thread : threads) thread.join();

  for (Uploader& uploader : uploaders) {
    SCOPED_TRACE(uploader.owner);
    Session& session = *uploader.session;
    EXPECT_EQ(uploader.refusals, (std::vector<std::string>{"session to big", "session to big"}));
    EXPECT_EQ(session.totalBytes(), kLimit);
    EXPECT_EQ(session.files(), 43);
    std::string track = session.path() + "/track001/";
    EXPECT_TRUE(readFile(track + "small39") == std::string(kSmall, uploader.byte));
    EXPECT_TRUE(readFile(track + "large1") == std::string(kLarge, uploader.byte));
    EXPECT_FALSE(exists(track + "over"));
    EXPECT_FALSE(exists(track + "byte"));
    session.close();
  }
  // Trees of removed sessions may still wait under kRemovedDir; without this call the listing
  // below could find that directory too.
  store()->finishRemovals();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(spool_.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"alice-a", "bob-b", "carol-keep"}));
  EXPECT_EQ(readFile(spool_ / "carol-keep/track001/f29"), std::string(100 * 1024, 'k'));
  // f29 is from the last round. f28 went with the session it was in when the next one replaced it.
  EXPECT_FALSE(exists(spool_ / "carol-keep/track001/f28"));
  EXPECT_EQ(store()->figures().sessionsTotal, 3);
  EXPECT_EQ(store()->figures().sizeInKBytes, spoolKiloBytesOnDisk(spool_.path()));
  EXPECT_EQ(store()->figures().sizeInKBytes, 2 * 4096 + 100);
}

}  // namespace
}  // namespace tav
