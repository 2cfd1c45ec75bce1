/*
 * Uploads generated bytes against a local file and checks whether the session ends up with a hard
 * link to that file or with stored bytes of its own. The fixture gives each test a fresh store and
 * session; run() opens the source, hands it to a LocalUpload, feeds it the pieces and ends the
 * upload. The answers it gathers can be compared with the list that expectedAnswers() works out
 * from sizes alone. Inodes, modes, counts and contents are checked separately, because an answer
 * of kLinked does not yet settle how the file is stored.
 */
#include "store/local_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/input_stream.h"
#include "store/local_source.h"
#include "store/session.h"
#include "store/store.h"
#include "store/store_test_util.h"
#include "tests/support/files.h"

namespace tav {
namespace {

using testing::messageOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Answer = LocalUpload::Answer;

constexpr size_t kMB = 1048576;
constexpr size_t kThreeMB = 3 * kMB;

// The test with shorter and longer local files needs the bytes for a smaller size to be the start
// of those for a greater one; otherwise the first difference would not lie at the shorter length.
std::string contents(size_t size) { return test::patternBytes(size); }

struct stat statOf(const std::string& path) {
  struct stat st = {};
  // lstat() does not follow links, so a symbolic link in place of the hard link would show its own
  // inode and fail sameFile().
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first = statOf(a);
  struct stat second = statOf(b);
  return first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

class LocalUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<Store>(testing::settingsFor(spool_.path()));
    session_ = store_->openSession(waiter_, 7, "alice", "key", "s1", true);
  }

  // Uploads `upload` against the local file at `path` in pieces of
  // `piece` bytes, then ends it with mode 0600 and time 1000000000; the
  // answer to every piece.
  std::vector<Answer> run(const std::string& path, const std::string& upload, size_t piece,
                          size_t bufferSize = LocalUpload::kBufferSize) {
    Descriptor source = openLocalSource(path, ReaderIdentity{0, {0}});
    EXPECT_TRUE(source.valid()) << path;
    LocalUpload local(*session_, "dir/file", path, std::move(source), bufferSize);
    BufferInputStream in(upload + "next\n");
    std::vector<Answer> answers;
    // The last piece is what is left: 1000 bytes in pieces of 7 make 142 full pieces and one of 6.
    // An empty upload sends no piece and goes straight to putFileEnd().
    for (size_t done = 0; done < upload.size(); done += piece) {
      answers.push_back(local.putFileContinue(in, static_cast<int64_t>(std::min(piece, upload.size() - done))));
    }
    local.putFileEnd(0600, 1000000000);
    std::string line;
    EXPECT_TRUE(in.readLine(line, 100));
    EXPECT_EQ(line, "next") << "the command stream stays in step";
    return answers;
  }
  std::string stored() const { return session_->path() + "/track001/dir/file"; }

  // "continued" up to the piece that completes the buffer's worth,
  // "linked" from there on, "continued" again from the piece that holds
  // the first difference (at `difference`, none when beyond the upload).
  static std::vector<Answer> expectedAnswers(size_t size, size_t piece, size_t bufferSize, size_t difference) {
    std::vector<Answer> answers;
    for (size_t done = 0; done < size; done += piece) {
      // With size 1000, piece 7 and buffer 64, the ninth piece ends at 63 and is still kContinued;
      // the tenth ends at 70 and is the first kLinked.
      size_t end = std::min(done + piece, size);
      // The byte at offset end belongs to the next piece, hence the strict comparison. A
      // difference equal to size therefore never counts, which is how a caller says that there is
      // none.
      bool differed = difference < end;
      answers.push_back(!differed && end >= bufferSize ? Answer::kLinked : Answer::kContinued);
    }
    return answers;
  }

  // Members are destroyed from the last to the first: the session closes through its reference to
  // the store, so it must go before store_, and both before the directories they work in.
  TempDir spool_;
  TempDir local_;
  testing::FakeWaiter waiter_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Session> session_;
};

struct PieceRow {
  size_t bufferSize;
  size_t size;
  size_t piece;
};

TEST_F(LocalUploadTest, AnEqualFileIsLinkedWhateverThePieces) {
  // The last row never fills its buffer, so its answers are all kContinued and the link must be
  // made all the same; {64, 64, 64} reaches the buffer size exactly with its single piece.
  const std::vector<PieceRow> rows = {
      {kMB, kThreeMB, 65536}, {kMB, kThreeMB, 1000003}, {kMB, kThreeMB, kMB}, {kMB, kThreeMB, kThreeMB},
      {64, 1000, 7},          {64, 1000, 1},            {64, 64, 64},          {kMB, 1000, 100},
  };
  for (const PieceRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "size " << row.size << " piece " << row.piece << " buffer "
                                      << row.bufferSize);
    std::string bytes = contents(row.size);
    writeFile(local_ / "source", bytes);
    // The rows share one store and session, so figures are compared as differences. Sizes are
    // rounded up to whole kilobytes: 1000 bytes count as 1, three megabytes as 3072.
    int64_t spoolBefore = store_->figures().sizeInKBytes;
    int filesBefore = session_->files();
    EXPECT_EQ(run(local_ / "source", bytes, row.piece, row.bufferSize),
              expectedAnswers(row.size, row.piece, row.bufferSize, row.size));
    EXPECT_TRUE(sameFile(stored(), local_ / "source")) << "a hard link, not a copy";
    EXPECT_EQ(session_->files(), filesBefore + 1);
    // The spool counts a hard link's bytes as its scan finds them.
    EXPECT_EQ(store_->figures().sizeInKBytes - spoolBefore, static_cast<int64_t>((row.size + 1023) / 1024));
    session_->remove("dir/file");
    EXPECT_EQ(store_->figures().sizeInKBytes, spoolBefore);
    ::unlink((local_ / "source").c_str());
  }
}

TEST_F(LocalUploadTest, ALinkedFileKeepsItsCountsAcrossAReopening) {
  std::string bytes = contents(kThreeMB);
  writeFile(local_ / "source", bytes);
  run(local_ / "source", bytes, kMB);
  EXPECT_EQ(session_->links(), 1);
  session_->close();
  EXPECT_EQ(readFile(session_->path() + "/TAVserver.info"), "sizeInKBytes=3072\nfiles=1\ntracks=1\n");
  // The session refers to the store and has to go first. Its destructor calls close() again, which
  // returns early because the session is already closed.
  session_.reset();
  store_.reset();
  // The start-up scan finds the same on disk: nothing to rebuild.
  store_ = std::make_unique<Store>(testing::settingsFor(spool_.path()));
  EXPECT_EQ(store_->figures().sizeInKBytes, 3072);
  SessionCounts counts = store_->sessionInfo("alice", "key", "s1");
  EXPECT_EQ(counts.files, 1);
  EXPECT_EQ(counts.sizeInKBytes, 3072);
}

// A hard link shares its inode with the local file, so applying the mode 0600 and the time
// 1000000000 that run() passes would change the user's own file.
TEST_F(LocalUploadTest, TheLinkedFileKeepsItsOwnModeAndTimes) {
  std::string bytes = contents(5000);
  writeFile(local_ / "source", bytes);
  ::chmod((local_ / "source").c_str(), 0644);
  testing::setMtime(local_ / "source", 1234567890);
  run(local_ / "source", bytes, 1000);
  EXPECT_TRUE(sameFile(stored(), local_ / "source"));
  EXPECT_EQ(statOf(local_ / "source").st_mode & 07777, 0644u) << "putFileEnd's mode is not applied to it";
  EXPECT_EQ(statOf(local_ / "source").st_mtime, 1234567890);
}

struct DifferenceRow {
  size_t at;
  size_t piece;
};

TEST_F(LocalUploadTest, ADifferenceStoresExactlyTheUpload) {
  // Pieces of 65536 with a difference at 2000000 give 15 kContinued, 15 kLinked (pieces 16 to 30,
  // the last ending at 1966080) and 18 kContinued. With the difference at kMB only piece 16 is
  // kLinked, at kMB - 1 none is.
  const std::vector<DifferenceRow> rows = {
      {10, 65536},     {0, kThreeMB},       {kMB - 1, 65536}, {kMB, 65536},
      {2000000, 65536}, {2000000, kThreeMB}, {kThreeMB - 1, 1000003},
  };
  const std::string original = contents(kThreeMB);
  for (const DifferenceRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "difference at " << row.at << " piece " << row.piece);
    writeFile(local_ / "source", original);
    std::string upload = original;
    upload[row.at] = static_cast<char>(upload[row.at] ^ 0x5a);
    EXPECT_EQ(run(local_ / "source", upload, row.piece), expectedAnswers(kThreeMB, row.piece, kMB, row.at));
    EXPECT_FALSE(sameFile(stored(), local_ / "source"));
    EXPECT_TRUE(readFile(stored()) == upload) << "the stored file is the upload";
    EXPECT_TRUE(readFile(local_ / "source") == original);
    EXPECT_EQ(statOf(stored()).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(stored()).st_mtime, 1000000000);
  }
}

TEST_F(LocalUploadTest, AShorterOrLongerLocalFileIsNotLinked) {
  const std::string upload = contents(kThreeMB);
  const std::vector<std::pair<std::string, size_t>> rows = {
      {"shorter, within the buffer", 500000},
      {"shorter, after the buffer", 1500000},
      {"longer", kThreeMB + 1},
  };
  for (const auto& [description, size] : rows) {
    SCOPED_TRACE(description);
    std::string local = contents(size);
    writeFile(local_ / "source", local);
    std::vector<Answer> answers = run(local_ / "source", upload, 65536);
    // The end of a shorter local file counts as a difference: with 1500000 bytes, pieces 16 to 22
    // are kLinked and piece 23 is not. The longer file matches through the last piece, so its
    // extra byte can change the outcome only when the upload ends.
    EXPECT_EQ(answers, expectedAnswers(kThreeMB, 65536, kMB, std::min(size, kThreeMB)));
    EXPECT_FALSE(sameFile(stored(), local_ / "source"));
    EXPECT_TRUE(readFile(stored()) == upload);
  }
}

TEST_F(LocalUploadTest, WhereNoHardLinkCanBeMadeTheFileIsCopied) {
  // A file system of its own: a link from it into the spool is refused.
  std::string elsewhere = "/dev/shm/tav-local-upload-" + std::to_string(::getpid());
  std::string bytes = contents(2 * kMB + 3);
  try {
    writeFile(elsewhere, bytes);
  } catch (const Exception&) {
    GTEST_SKIP() << "no /dev/shm to hold a file on another file system";
  }
  if (statOf(elsewhere).st_dev == statOf(spool_.path()).st_dev) {
    ::unlink(elsewhere.c_str());
    GTEST_SKIP() << "/dev/shm is on the spool's file system";
  }
  std::vector<Answer> answers = run(elsewhere, bytes, kMB);
  // The answer tells that the bytes matched, not that a link could be made.
  EXPECT_EQ(answers.back(), Answer::kLinked);
  EXPECT_FALSE(sameFile(stored(), elsewhere));
  EXPECT_TRUE(readFile(stored()) == bytes);
  EXPECT_EQ(statOf(stored()).st_mode & 07777, 0600u) << "the copy is the session's own file";
  EXPECT_EQ(session_->files(), 1);
  EXPECT_EQ(session_->links(), 1);
  EXPECT_EQ(session_->totalBytes(), static_cast<int64_t>(bytes.size()));
  ::unlink(elsewhere.c_str());
}

TEST_F(LocalUploadTest, AnEmptyUploadOfAnEmptyFileIsLinked) {
  writeFile(local_ / "source", "");
  // No piece means no answer; putFileEnd() alone has to bring about the link.
  EXPECT_TRUE(run(local_ / "source", "", 1).empty());
  EXPECT_TRUE(sameFile(stored(), local_ / "source"));
}

TEST_F(LocalUploadTest, AStreamThatEndsEarlyFailsAndLeavesNothing) {
  std::string bytes = contents(1000);
  writeFile(local_ / "source", bytes);
  {
    LocalUpload local(*session_, "dir/file", local_ / "source", openLocalSource(local_ / "source", {0, {0}}));
    BufferInputStream in(bytes.substr(0, 400));
    EXPECT_EQ(messageOf([&] { local.putFileContinue(in, 1000); }), "unexpected end of inStream");
  }
  EXPECT_FALSE(testing::exists(stored()));
  EXPECT_EQ(session_->files(), 0);
}

TEST_F(LocalUploadTest, AStoredFallbackOverTheSessionLimitFailsAndKeepsTheStreamInStep) {
  StoreSettings settings = testing::settingsFor(spool_.path());
  // The limit becomes 1048576 bytes and the upload has 2097152. The byte changed at offset 10
  // rules out the link, so the upload has to be stored and meets the limit.
  settings.maxMBytesPerSession = 1;
  session_.reset();
  store_ = std::make_unique<Store>(settings);
  session_ = store_->openSession(waiter_, 7, "alice", "key", "s1", true);
  std::string bytes = contents(2 * kMB);
  writeFile(local_ / "source", bytes);
  std::string upload = bytes;
  upload[10] = static_cast<char>(bytes[10] ^ 1);
  LocalUpload local(*session_, "dir/file", local_ / "source", openLocalSource(local_ / "source", {0, {0}}));
  BufferInputStream in(upload + "next\n");
  EXPECT_EQ(messageOf([&] { local.putFileContinue(in, static_cast<int64_t>(upload.size())); }), "session to big");
  std::string line;
  EXPECT_TRUE(in.readLine(line, 100));
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(testing::exists(stored()));
}

}  // namespace
}  // namespace tav
