/*
 * Checks that ownership passes to plain files with a single name and to nothing else. Each test
 * works in its own temporary directory and reads the owners back after the call.
 */
#include "server/log_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;

class PrepareLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  }
  struct stat statusOf(const std::string& path) {
    // Zeroed first, so a failed lstat reads as owner 0; lstat reports a link's own owner, not its
    // target's.
    struct stat status = {};
    ::lstat(path.c_str(), &status);
    return status;
  }
  test::TempDir dir_;
};

TEST_F(PrepareLogFiles, GivesTheRegularLogFilesToTheUser) {
  test::writeFile(dir_ / "log", "x");
  test::writeFile(dir_ / "connects", "x");
  prepareLogFiles(dir_.path(), kUser, kGroup);
  for (const char* name : {"log", "connects"}) {
    EXPECT_EQ(statusOf(dir_ / name).st_uid, kUser) << name;
    EXPECT_EQ(statusOf(dir_ / name).st_gid, kGroup) << name;
  }
}

TEST_F(PrepareLogFiles, NeverFollowsALinkOrTouchesAnotherKindOfFile) {
  test::writeFile(dir_ / "secret", "root's");
  ASSERT_EQ(::symlink((dir_ / "secret").c_str(), (dir_ / "log").c_str()), 0);
  // The hard link raises the link count of "secret" to 2, which is why "connects" is refused
  // although it is a regular file.
  ASSERT_EQ(::link((dir_ / "secret").c_str(), (dir_ / "connects").c_str()), 0);
  prepareLogFiles(dir_.path(), kUser, kGroup);
  EXPECT_EQ(statusOf(dir_ / "secret").st_uid, 0u);
  EXPECT_EQ(statusOf(dir_ / "log").st_uid, 0u) << "nor the link itself";

  // A second directory, because both log names are already taken in the first.
  test::TempDir other;
  ASSERT_EQ(::mkfifo((other / "log").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((other / "connects").c_str(), 0700), 0);
  prepareLogFiles(other.path(), kUser, kGroup);  // must not block on the FIFO
  EXPECT_EQ(statusOf(other / "log").st_uid, 0u);
  EXPECT_EQ(statusOf(other / "connects").st_uid, 0u);
}

TEST_F(PrepareLogFiles, MissingFilesAreNoError) {
  EXPECT_FALSE(giveRegularFile(dir_ / "log", kUser, kGroup));
  EXPECT_NO_FATAL_FAILURE(prepareLogFiles(dir_ / "none", kUser, kGroup));
}

}  // namespace
}  // namespace tav
