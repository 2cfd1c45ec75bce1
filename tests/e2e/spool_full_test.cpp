// A spool directory on a real file system that fills up: a small tmpfs the
// test mounts (it needs the right to mount, as root has; otherwise the
// tests are skipped). Old closed sessions make room; with nothing left to
// remove the upload fails with "out of disk space" and no other session
// loses a byte.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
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
  CommandClient keeper = loggedIn("alice");
  EXPECT_EQ(keeper.reply("newSession kept"), "OK ");
  EXPECT_EQ(uploadReply(keeper, putFileLine("keep"), pattern('k')), "OK file stored");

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

}  // namespace
}  // namespace tav::e2e
