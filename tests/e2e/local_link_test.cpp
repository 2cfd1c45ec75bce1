// A client on the server's own machine that names the local file it
// uploads: an upload equal to a file its user could read is linked
// ("OK file linked" once the first megabyte matched), anything else is
// stored exactly as uploaded, and the local file itself is never changed.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

constexpr size_t kMB = 1048576;
constexpr size_t kThreeMB = 3 * kMB;
constexpr size_t kPiece = 512 * 1024;

const std::string kContinued = "OK file continued";
const std::string kLinked = "OK file linked";

std::string contents(size_t size) { return test::patternBytes(size); }

bool sameInode(const std::string& a, const std::string& b) {
  struct stat first = statOf(a);
  struct stat second = statOf(b);
  return first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

// The replies to the pieces: "continued" while less than a megabyte has
// matched, "linked" from the piece that completes it, "continued" again
// from the piece that holds the first difference.
std::vector<std::string> expectedReplies(size_t size, size_t difference) {
  std::vector<std::string> replies;
  for (size_t done = 0; done < size; done += kPiece) {
    size_t end = std::min(done + kPiece, size);
    replies.push_back(difference >= end && end >= kMB ? kLinked : kContinued);
  }
  return replies;
}

class LocalLink : public SessionTest {
 protected:
  void SetUp() override {
    addAccount(root_, "alice");
    // Every user may search the way to the local files.
    ASSERT_EQ(::chmod(local_.path().c_str(), 0755), 0);
  }

  // The local file, world-readable unless a test changes it.
  std::string localFile(const std::string& name, const std::string& bytes) {
    std::string path = local_.write(name, bytes);
    ::chmod(path.c_str(), 0644);
    return path;
  }
  // putFileStart with the local name, the bytes in pieces, putFileEnd;
  // the replies to the pieces.
  std::vector<std::string> uploadNaming(CommandClient& client, const std::string& localPath,
                                        const std::string& bytes) {
    EXPECT_EQ(client.reply("putFileStart dir/file " + localPath), "OK file created");
    std::vector<std::string> replies;
    for (size_t done = 0; done < bytes.size(); done += kPiece) {
      std::string piece = bytes.substr(done, kPiece);
      replies.push_back(uploadReply(client, "putFileContinue " + std::to_string(piece.size()), piece));
    }
    EXPECT_EQ(client.reply("putFileEnd 600 1000000000"), "OK file closed");
    return replies;
  }
  // Each upload goes into a new session s1 of the account.
  static void newSession(CommandClient& client) { EXPECT_EQ(client.reply("newSession s1"), "OK "); }
  std::string stored(const std::string& account) const { return sessionDir(account + "-s1") + "/track001/dir/file"; }

  TempDir local_;
};

TEST_F(LocalLink, AnIdenticalFileIsLinkedOnceTheFirstMegabyteMatched) {
  startDaemon();
  const std::string bytes = contents(kThreeMB);
  std::string path = localFile("source", bytes);
  CommandClient client = loggedIn("alice");
  newSession(client);
  EXPECT_EQ(uploadNaming(client, path, bytes), expectedReplies(kThreeMB, kThreeMB));
  // The bytes are not stored twice: the session holds the local file
  // itself, or (where the file systems differ) a copy of it.
  if (statOf(path).st_dev == statOf(root_.spoolDir()).st_dev) {
    EXPECT_TRUE(sameInode(stored("alice"), path));
  }
  EXPECT_TRUE(readFile(stored("alice")) == bytes);
  EXPECT_EQ(statOf(path).st_mode & 07777, 0644u) << "the client's mode never reaches the local file";
  EXPECT_NE(statOf(path).st_mtime, 1000000000);
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=3072\nfiles=1\ntracks=1\n");
  EXPECT_TRUE(readFile(path) == bytes);
}

TEST_F(LocalLink, AnUploadThatDiffersIsStoredAsUploaded) {
  startDaemon();
  const std::string original = contents(kThreeMB);
  CommandClient client = loggedIn("alice");
  for (size_t at : {size_t{10}, size_t{2000000}}) {
    SCOPED_TRACE(::testing::Message() << "difference at byte " << at);
    std::string path = localFile("source" + std::to_string(at), original);
    std::string upload = original;
    upload[at] = static_cast<char>(upload[at] ^ 0x21);
    newSession(client);
    EXPECT_EQ(uploadNaming(client, path, upload), expectedReplies(kThreeMB, at));
    EXPECT_FALSE(sameInode(stored("alice"), path));
    EXPECT_TRUE(readFile(stored("alice")) == upload);
    EXPECT_EQ(statOf(stored("alice")).st_mode & 07777, 0600u);
    EXPECT_TRUE(readFile(path) == original);
    EXPECT_TRUE(daemon().waitForOutput(path + " does not match"));
  }
}

TEST_F(LocalLink, WhatMayNotBeLinkedIsStoredFromTheUpload) {
  startDaemon();
  const std::string upload = contents(2 * kMB);
  struct Row {
    const char* description;
    std::string path;
  };
  // Longer than the upload; readable only by its owner; behind a
  // symbolic link; a link itself.
  std::string longer = localFile("longer", contents(kThreeMB));
  std::string ownerOnly = localFile("ownerOnly", upload);
  ::chmod(ownerOnly.c_str(), 0600);
  ASSERT_EQ(::mkdir((local_ / "real").c_str(), 0755), 0);
  localFile("real/source", upload);
  ASSERT_EQ(::symlink((local_ / "real").c_str(), (local_ / "linked").c_str()), 0);
  ASSERT_EQ(::symlink((local_ / "real/source").c_str(), (local_ / "fileLink").c_str()), 0);
  const std::vector<Row> rows = {
      {"a longer local file", longer},
      {"a file only its owner may read", ownerOnly},
      {"a symbolic link in the path", local_ / "linked/source"},
      {"a symbolic link as the file", local_ / "fileLink"},
  };
  CommandClient client = loggedIn("alice");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    newSession(client);
    std::vector<std::string> replies = uploadNaming(client, row.path, upload);
    if (std::string_view(row.description) == "a longer local file") {
      // Compared to the end of the upload, refused at its end.
      EXPECT_EQ(replies, expectedReplies(2 * kMB, 2 * kMB));
    } else {
      EXPECT_EQ(replies, std::vector<std::string>(replies.size(), kContinued));
    }
    EXPECT_TRUE(readFile(stored("alice")) == upload);
    EXPECT_EQ(statOf(stored("alice")).st_nlink, 1u) << "a file of the session's own";
    EXPECT_EQ(statOf(stored("alice")).st_mode & 07777, 0600u);
  }
}

TEST_F(LocalLink, TheLocalFileIsLetGoWithTheSessionAndAtTheNextFile) {
  startDaemon();
  const std::string bytes = contents(kPiece);
  std::string path = localFile("source", bytes + bytes);
  CommandClient client = loggedIn("alice");
  newSession(client);
  int before = daemon().descriptorCount();
  EXPECT_EQ(client.reply("putFileStart dir/file " + path), "OK file created");
  EXPECT_EQ(uploadReply(client, "putFileContinue " + std::to_string(kPiece), bytes), kContinued);
  EXPECT_EQ(daemon().descriptorCount(), before + 1) << "the local file is open";
  // A new session ends the upload: its rest finds no file.
  newSession(client);
  EXPECT_EQ(daemon().descriptorCount(), before);
  EXPECT_EQ(uploadReply(client, "putFileContinue 5", "abcde"), "ERR no open file");
  EXPECT_EQ(client.reply("putFileEnd 600 0"), "OK file closed");
  EXPECT_FALSE(fileExists(stored("alice")));
  // So does the next file.
  EXPECT_EQ(client.reply("putFileStart dir/file " + path), "OK file created");
  EXPECT_EQ(uploadReply(client, "putFileContinue " + std::to_string(kPiece), bytes), kContinued);
  EXPECT_EQ(client.reply("putFileStart dir/file " + path), "OK file created");
  EXPECT_EQ(daemon().descriptorCount(), before + 1) << "one local file open, not two";
  EXPECT_EQ(uploadReply(client, "putFileContinue " + std::to_string(kPiece), bytes), kContinued);
  EXPECT_EQ(uploadReply(client, "putFileContinue " + std::to_string(kPiece), bytes), kLinked);
  EXPECT_EQ(client.reply("putFileEnd 600 0"), "OK file closed");
  EXPECT_TRUE(readFile(stored("alice")) == bytes + bytes);
}

TEST_F(LocalLink, APamLoginLinksWhatItsSystemAccountCouldRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the local files to another owner needs root";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account nobody";
  // PAM says yes to any password; the account is the system's "nobody".
  root_.writeStandIn("pam-helper", "#!/bin/sh\n[ \"$1\" = -pam ] || exit 0\necho authenticated\n");
  root_.addConfig("rootGatePath " + root_.standInDir() + "/pam-helper");
  root_.addConfig("PAM on");
  startDaemon();
  const std::string upload = contents(kMB + 5);
  struct Row {
    const char* description;
    uid_t owner;
    mode_t mode;
    bool linked;
  };
  const std::vector<Row> rows = {
      {"its own file of mode 0600", nobody->pw_uid, 0600, true},
      {"a file of mode 0600 of another owner", 0, 0600, false},
      {"a world-readable file of another owner", 0, 0644, true},
  };
  CommandClient client = loggedIn("nobody");
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    std::string path = localFile("file" + std::to_string(++n), upload);
    ASSERT_EQ(::chown(path.c_str(), row.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    newSession(client);
    std::vector<std::string> replies = uploadNaming(client, path, upload);
    EXPECT_EQ(replies.back(), row.linked ? kLinked : kContinued);
    EXPECT_EQ(sameInode(stored("nobody"), path), row.linked);
    EXPECT_TRUE(readFile(stored("nobody")) == upload);
  }
}

}  // namespace
}  // namespace tav::e2e
