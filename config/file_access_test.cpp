/*
 * Checks the file questions on real files in a temporary directory. The files belong to the user
 * running the test, so other users are simulated by passing different ids rather than by changing
 * owners, which would need root rights.
 */
#include "config/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

class FileAccessTest : public ::testing::Test {
 protected:
  std::string make(const std::string& name, mode_t mode) const {
    std::string path = root_ + "/" + name;
    test::writeFile(path, "x", mode);
    return path;
  }

  test::TempDir dir_{"tav-access"};
  const std::string root_ = dir_.path();
  // The files belong to whoever runs the test; another user and group are
  // judged by the group's and the others' bits.
  const uid_t me_ = ::getuid();
  const gid_t myGroup_ = ::getgid();
  // The id need not exist, because it is only compared with the numbers in the file status.
  const uid_t stranger_ = ::getuid() + 1;
  const gid_t strangeGroup_ = ::getgid() + 1;
};

TEST_F(FileAccessTest, ThePermissionPairThatAppliesNeedsReadAndWrite) {
  struct Case {
    mode_t mode;
    bool owner;
    bool group;
    bool others;
  };
  // The 0060 and 0006 rows show that the classes do not add up: the owner is refused although
  // group or others may read and write. The 0400 and 0200 rows show that one bit of the pair is
  // not enough.
  const Case cases[] = {
      {0600, true, false, false}, {0400, false, false, false}, {0060, false, true, false},
      {0006, false, false, true}, {0666, true, true, true},    {0200, false, false, false},
  };
  for (const Case& c : cases) {
    std::string file = make("file", c.mode);
    EXPECT_EQ(isReadWritable(file, me_, myGroup_, 0), c.owner) << std::oct << c.mode;
    EXPECT_EQ(isReadWritable(file, stranger_, myGroup_, 0), c.group) << std::oct << c.mode;
    EXPECT_EQ(isReadWritable(file, stranger_, strangeGroup_, 0), c.others) << std::oct << c.mode;
  }
  EXPECT_FALSE(isReadWritable(root_ + "/missing", me_, myGroup_, 0));
}

TEST_F(FileAccessTest, DirectoryEntriesCountWithDepth) {
  std::filesystem::create_directory(root_ + "/sub");
  ::chmod((root_ + "/sub").c_str(), 0700);
  make("sub/ok", 0600);
  EXPECT_TRUE(isReadWritable(root_, me_, myGroup_, 1024));
  make("sub/read-only", 0400);
  EXPECT_FALSE(isReadWritable(root_, me_, myGroup_, 1024));
  // Depth 2 reaches the file: the root is checked with 2, sub with 1 and sub/read-only with 0.
  // With depth 1 the walk ends at sub, whose own mode 0700 passes.
  EXPECT_FALSE(isReadWritable(root_, me_, myGroup_, 2));
  EXPECT_TRUE(isReadWritable(root_, me_, myGroup_, 1));  // sub itself is fine
}

TEST_F(FileAccessTest, LinksBackUpTheTreeEndTheWalk) {
  std::filesystem::create_directory(root_ + "/sub");
  // One link leads to the parent and the other to its own directory. Following either would
  // revisit the same entries over and over.
  std::filesystem::create_directory_symlink("..", root_ + "/sub/up");
  std::filesystem::create_directory_symlink(".", root_ + "/sub/here");
  EXPECT_TRUE(isReadWritable(root_, me_, myGroup_, 1024));
  EXPECT_TRUE(isOwnedBy(root_, me_));
}

TEST_F(FileAccessTest, OwnershipOfEverythingBelow) {
  std::filesystem::create_directory(root_ + "/sub");
  make("sub/file", 0600);
  EXPECT_TRUE(isOwnedBy(root_, me_));
  // Fails at the root itself, before any entry is read.
  EXPECT_FALSE(isOwnedBy(root_, stranger_));
  EXPECT_FALSE(isOwnedBy(root_ + "/missing", me_));
  // A link below is examined itself, not what it points to.
  std::filesystem::create_symlink("/", root_ + "/sub/to-root");
  // The link was made by this user, so it passes whoever owns "/".
  EXPECT_TRUE(isOwnedBy(root_, me_));
  // The path itself is followed.
  std::string link = root_ + "-link";
  std::filesystem::create_directory_symlink(root_, link);
  EXPECT_TRUE(isOwnedBy(link, me_));
  // The link lies beside the temporary directory, not in it, so it is removed by hand.
  std::filesystem::remove(link);
}

TEST_F(FileAccessTest, ExistsAndReadable) {
  std::string file = make("file", 0644);
  EXPECT_TRUE(pathExists(file));
  EXPECT_TRUE(isReadable(file));
  EXPECT_FALSE(pathExists(root_ + "/missing"));
  EXPECT_FALSE(isReadable(root_ + "/missing"));
}

}  // namespace
}  // namespace tav
