// A spool directory on a real file system that fills up: a small tmpfs the
// test mounts (it needs the right to mount, as root has; otherwise the
// tests are skipped). Old closed sessions make room; with nothing left to
// remove the upload fails with "out of disk space" and no other session
// loses a byte; no info file is ever wrong, also for a session closed on a
// full disk, and the daemon goes on serving.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

constexpr size_t kFileSize = 1200 * 1024;  // two of them do not fit into 2 MiB

class SpoolFull : public SessionTest {
 protected:
  void SetUp() override {
    mountPoint_ = root_.path() + "/spoolfs";
    ASSERT_EQ(::mkdir(mountPoint_.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (the test needs the right to mount, as root has): "
                   << std::strerror(errno);
    mounted_ = true;
    addAccount(root_, "alice");
    root_.setConfig({"spoolDir " + mountPoint_, "reservedMBytes 0"});
  }

  void TearDown() override {
    // The daemon goes first, so that nothing of it is open on the mount.
    daemon_.reset();
    if (mounted_ && ::umount(mountPoint_.c_str()) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  std::string spoolFile(const std::string& path) const { return mountPoint_ + "/" + path; }

  static std::string pattern(char seed) {
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 10));
    return bytes;
  }

  std::string putFileLine(const std::string& name) const {
    return "putFile " + name + " " + std::to_string(kFileSize) + " 644 0";
  }

  // A client whose open session "kept" holds more than half the disk.
  CommandClient openKeeper() {
    CommandClient keeper = loggedIn("alice");
    EXPECT_EQ(keeper.reply("newSession kept"), "OK ");
    EXPECT_EQ(uploadReply(keeper, putFileLine("keep"), pattern('k')), "OK file stored");
    return keeper;
  }

  // The files, tracks and bytes the counts of a session directory name:
  // its counts record when it has one, else its info file.
  std::string countsOf(const std::string& name) const {
    std::string record = readFile(spoolFile(name + "/TAVserver.counts"));
    std::string text = record.empty() ? readFile(spoolFile(name + "/TAVserver.info")) : record;
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("sizeInKBytes=0*([0-9]+)\nfiles=0*([0-9]+)\ntracks=0*([0-9]+)\n")))
      return "<" + text + ">";
    return std::string(m[2]) + " files, " + std::string(m[3]) + " tracks";
  }

  // Every info file of the spool is empty or well formed.
  void expectWellFormedInfoFiles() const {
    const std::regex format("(sizeInKBytes=[0-9]+\nfiles=[0-9]+\ntracks=[0-9]+\n)?");
    for (const std::string& name : directoryNames(mountPoint_)) {
      std::string info = spoolFile(name + "/TAVserver.info");
      if (!fileExists(info)) continue;
      EXPECT_TRUE(std::regex_match(readFile(info), format)) << name << ": " << readFile(info);
    }
  }

  std::string mountPoint_;
  bool mounted_ = false;
};

TEST_F(SpoolFull, AnOldClosedSessionMakesRoom) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession old"), "OK ");
  EXPECT_EQ(uploadReply(client, putFileLine("f"), pattern('a')), "OK file stored");
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  EXPECT_EQ(client.reply("newSession new"), "OK ");
  EXPECT_EQ(uploadReply(client, putFileLine("g"), pattern('b')), "OK file stored");
  EXPECT_FALSE(fileExists(spoolFile("alice-old")));
  EXPECT_TRUE(readFile(spoolFile("alice-new/track001/g")) == pattern('b'));
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  EXPECT_EQ(readFile(spoolFile("alice-new/TAVserver.info")), "sizeInKBytes=1200\nfiles=1\ntracks=1\n");
}

TEST_F(SpoolFull, WithOnlyOpenSessionsTheUploadFailsAndTheOthersStayWhole) {
  startDaemon();
  CommandClient keeper = openKeeper();

  CommandClient filler = loggedIn("alice");
  EXPECT_EQ(filler.reply("newSession full"), "OK ");
  EXPECT_EQ(uploadReply(filler, putFileLine("big"), pattern('f')), "ERR out of disk space");
  EXPECT_EQ(filler.reply("noop"), "OK ") << "the rest of the upload was dropped";
  EXPECT_TRUE(readFile(spoolFile("alice-kept/track001/keep")) == pattern('k'));

  // With the partial file gone there is room for the info files again.
  EXPECT_EQ(filler.reply("remove big"), "OK file removed");
  EXPECT_EQ(keeper.reply("closeSession"), "OK ");
  EXPECT_EQ(readFile(spoolFile("alice-kept/TAVserver.info")), "sizeInKBytes=1200\nfiles=1\ntracks=1\n");
  EXPECT_TRUE(readFile(spoolFile("alice-kept/track001/keep")) == pattern('k'));
}

// Uploads of seeded sizes into sessions that close now and then, far past
// what the disk holds: each upload is stored or refused with "out of disk
// space" (after the oldest closed sessions made what room they could), a
// closed session is there whole with its counts or gone whole.
TEST_F(SpoolFull, EveryWriteUpToFullIsStoredOrRefusedAndNothingIsCorrupt) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  std::mt19937 random(4711);
  std::map<std::string, int> closedFiles;  // session -> files it closed with
  int files = 0;
  int sessions = 0;
  std::string current = "s0";
  EXPECT_EQ(client.reply("newSession " + current), "OK ");
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    size_t size = std::uniform_int_distribution<size_t>(1, 400 * 1024)(random);
    std::string reply = uploadReply(client, "putFile f" + std::to_string(i) + " " + std::to_string(size) + " 644 0",
                                    std::string(size, 'x'));
    if (reply == "OK file stored") {
      ++files;
    } else {
      EXPECT_EQ(reply, "ERR out of disk space") << i;
      ++refused;
    }
    EXPECT_EQ(client.reply("noop"), "OK ");
    expectWellFormedInfoFiles();
    for (const auto& [name, count] : closedFiles) {
      if (!fileExists(spoolFile("alice-" + name))) continue;  // made room
      EXPECT_EQ(countsOf("alice-" + name), std::to_string(count) + " files, 1 tracks") << name;
      EXPECT_EQ(directoryNames(spoolFile("alice-" + name + "/track001")).size(), static_cast<size_t>(count)) << name;
    }
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      EXPECT_EQ(client.reply("closeSession"), "OK ");
      closedFiles[current] = files;
      files = 0;
      current = "s" + std::to_string(++sessions);
      EXPECT_EQ(client.reply("newSession " + current), "OK ");
    }
  }
  EXPECT_GT(refused, 0) << "the disk was never full";
  EXPECT_GT(sessions, 3);
}

// A session closed while the disk is full, with no closed session left to
// remove, keeps its counts: they are read back whatever became of the info
// file.
TEST_F(SpoolFull, ASessionClosedOnAFullDiskKeepsItsCounts) {
  startDaemon();
  CommandClient keeper = openKeeper();
  CommandClient filler = loggedIn("alice");
  EXPECT_EQ(filler.reply("newSession full"), "OK ");
  EXPECT_EQ(uploadReply(filler, "putFile small 4096 644 0", std::string(4096, 's')), "OK file stored");
  // Fill the rest of the disk in smaller and smaller pieces until less
  // than a page is left.
  std::string reply;
  int stored = 1;
  for (size_t piece : {16384, 4096}) {
    for (int i = 0; i < 1000; ++i) {
      std::string name = "p" + std::to_string(piece) + "-" + std::to_string(i);
      reply = uploadReply(filler, "putFile " + name + " " + std::to_string(piece) + " 644 0", std::string(piece, 'p'));
      if (reply != "OK file stored") break;
      ++stored;
    }
    EXPECT_EQ(reply, "ERR out of disk space");
  }
  // A change that cannot be recorded is refused: a new session's first
  // track has no room for its counts.
  CommandClient third = loggedIn("alice");
  EXPECT_EQ(third.reply("newSession third"), "OK ");
  EXPECT_EQ(third.reply("mkdir d 755 0"), "ERR out of disk space");
  EXPECT_EQ(third.command("getSessionInfo third"), (std::vector<std::string>{"HINT files 0", "HINT tracks 0", "OK "}));
  EXPECT_FALSE(fileExists(spoolFile("alice-third/track001")));
  EXPECT_EQ(third.reply("closeSession"), "OK ");

  EXPECT_EQ(filler.reply("closeSession"), "OK ");
  expectWellFormedInfoFiles();
  EXPECT_EQ(filler.command("getSessionInfo full"),
            (std::vector<std::string>{"HINT files " + std::to_string(stored), "HINT tracks 1", "OK "}));
  EXPECT_EQ(filler.reply("noop"), "OK ");
  // Closing the keeper needs room for its info file: the closed session
  // is the one that goes.
  EXPECT_EQ(keeper.reply("closeSession"), "OK ");
  EXPECT_EQ(readFile(spoolFile("alice-kept/TAVserver.info")), "sizeInKBytes=1200\nfiles=1\ntracks=1\n");
  expectWellFormedInfoFiles();
}

}  // namespace
}  // namespace tav::e2e
