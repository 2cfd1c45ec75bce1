/*
 * Checks which files openLocalSource opens for which reader, on a real directory tree with chosen
 * modes and owners. SetUp builds the tree, and a table of rows then gives a path, a reader and
 * whether the file must open; opened() turns the result into text to compare. Giving files to
 * other owners takes root, so rows that depend on it are skipped otherwise. Two further tests need
 * no tree: one looks up accounts by name, the other feeds mayAccess a stat structure filled by
 * hand.
 */
#include "store/local_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/store_test_util.h"

namespace tav {
namespace {

using testing::TempDir;
using testing::writeFile;

// The reader the table asks for, and the owners of the test files: a
// reader that owns none of them unless a row says so.
constexpr uid_t kReaderUid = 4242;
constexpr uid_t kOtherUid = 4444;

bool runningAsRoot() { return ::geteuid() == 0; }

// Without root the files keep the test's own user; the reader's group is
// then the test's own group, which the files can be given.
gid_t readerGroup() { return runningAsRoot() ? 4343 : ::getegid(); }
uid_t otherOwner() { return runningAsRoot() ? kOtherUid : ::geteuid(); }
// Without root this is the same group as readerGroup(), so a row where reader() must lack the
// file's group needs root.
gid_t otherGroup() { return runningAsRoot() ? kOtherUid : ::getegid(); }

ReaderIdentity reader() { return ReaderIdentity{kReaderUid, {readerGroup()}}; }

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole way from "/" must be open to the reader.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    file("world", 0644, otherOwner(), otherGroup());
    file("private", 0600, otherOwner(), otherGroup());
    file("groupShared", 0640, otherOwner(), readerGroup());
    file("groupOther", 0640, otherOwner(), otherGroup());
    file("mine", 0600, kReaderUid, otherGroup());
    // Group and others may read, the owner may not: for the reader as owner, 0400 is tested
    // against 0044 and fails, though both other classes would pass.
    file("mineWithoutOwnerBits", 0044, kReaderUid, readerGroup());
    // The files inside these directories are readable by everyone, so a refusal must come from the
    // directory's mode. With 0710 the reader's group passes by 0010, while anyone() needs 0001 and
    // fails.
    directory("closed", 0700, otherOwner(), otherGroup());
    file("closed/inside", 0644, otherOwner(), otherGroup());
    directory("searchOnly", 0711, otherOwner(), otherGroup());
    file("searchOnly/inside", 0644, otherOwner(), otherGroup());
    directory("groupSearch", 0710, otherOwner(), readerGroup());
    file("groupSearch/inside", 0644, otherOwner(), otherGroup());
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
    // Both links lead to something the reader could reach by its real path, so a refusal is due to
    // the link itself.
    ASSERT_EQ(::symlink((dir_ / "world").c_str(), (dir_ / "linkToWorld").c_str()), 0);
    ASSERT_EQ(::symlink("searchOnly", (dir_ / "linkedDir").c_str()), 0);
  }

  void file(const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
    writeFile(dir_ / name, "contents of " + name);
    own(name, mode, uid, gid);
  }
  void directory(const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
    ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    own(name, mode, uid, gid);
  }
  // The mode is set even when the owner stays. chmod gives the exact bits, which the umask could
  // trim at creation.
  void own(const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
    // Only root gives a file away; the rows that need that are skipped
    // otherwise.
    if (runningAsRoot() || uid == ::geteuid()) {
      EXPECT_EQ(::chown((dir_ / name).c_str(), uid, gid), 0) << name;
    }
    EXPECT_EQ(::chmod((dir_ / name).c_str(), mode), 0) << name;
  }
  // What the opened descriptor reads; "<refused>" for none.
  static std::string opened(const std::string& path, const ReaderIdentity& who) {
    Descriptor fd = openLocalSource(path, who);
    if (!fd.valid()) return "<refused>";
    char text[256];
    ssize_t n = ::read(fd.get(), text, sizeof text);
    // A failed read gives an empty string, which equals neither the expected contents nor the
    // refusal text, so the row fails whichever way it was meant to go.
    return std::string(text, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }

  TempDir dir_;
};

struct Row {
  const char* description;
  std::string path;  // below the test directory unless absolute
  ReaderIdentity who;
  bool opens;
  bool needsRoot;  // files of another owner, or of the reader
};

TEST_F(LocalSourceTest, OnlyWhatTheReaderCouldReadOpens) {
  // Serves the rows about the kind of file or path as well: uid 0 passes the permission test, so
  // something else must cause the refusal.
  const ReaderIdentity root{0, {0}};
  const std::vector<Row> rows = {
      {"world-readable file", "world", reader(), true, false},
      {"world-readable file for anyone", "world", ReaderIdentity::anyone(), true, false},
      {"mode 0600 of another owner", "private", reader(), false, false},
      {"group-readable, reader in the group", "groupShared", reader(), true, false},
      {"group-readable, reader not in the group", "groupOther", reader(), false, true},
      {"group-readable for anyone", "groupShared", ReaderIdentity::anyone(), false, false},
      {"the reader's own mode 0600 file", "mine", reader(), true, true},
      {"the owner's bits decide for the owner", "mineWithoutOwnerBits", reader(), false, true},
      {"uid 0 reads everything", "private", root, true, false},
      {"directory without search permission", "closed/inside", reader(), false, false},
      {"directory with search permission only", "searchOnly/inside", reader(), true, false},
      {"directory searchable by the reader's group", "groupSearch/inside", reader(), true, false},
      {"directory searchable by a group the reader lacks", "groupSearch/inside", ReaderIdentity::anyone(), false,
       false},
      {"symbolic link as the file", "linkToWorld", reader(), false, false},
      {"symbolic link in the path", "linkedDir/inside", reader(), false, false},
      {"FIFO", "fifo", reader(), false, false},
      {"device", "/dev/null", root, false, false},
      {"missing file", "nothing", root, false, false},
      {"directory as the file", "searchOnly", root, false, false},
      {"relative path", "world", root, false, false},
      {"path with ..", "searchOnly/../world", root, false, false},
  };
  for (const Row& row : rows) {
    if (row.needsRoot && !runningAsRoot()) {
      std::cout << "skipped without root (files of other owners): " << row.description << "\n";
      continue;
    }
    // This row must reach openLocalSource as it stands: joined to the test directory, world would
    // be an absolute path that uid 0 may open. The row is recognised by its description, so the
    // two texts must stay the same.
    bool relativeRow = std::string_view(row.description) == "relative path";
    std::string path = row.path.front() == '/' || relativeRow ? row.path : dir_ / row.path;
    std::string got = opened(path, row.who);
    if (row.opens) {
      EXPECT_EQ(got, "contents of " + row.path) << row.description;
    } else {
      EXPECT_EQ(got, "<refused>") << row.description;
    }
  }
}

TEST(ReaderIdentity, ASystemAccountBringsItsUidAndGroups) {
  ReaderIdentity root = ReaderIdentity::ofAccount("root");
  ASSERT_TRUE(root.uid.has_value());
  EXPECT_EQ(*root.uid, 0u);
  EXPECT_NE(std::find(root.groups.begin(), root.groups.end(), 0u), root.groups.end());
  ReaderIdentity nobody = ReaderIdentity::ofAccount("no-such-account-here");
  EXPECT_FALSE(nobody.uid.has_value());
  EXPECT_TRUE(nobody.groups.empty());
}

TEST(ReaderIdentity, PermissionBitsByOwnerGroupAndOthers) {
  struct stat st = {};
  st.st_uid = 10;
  st.st_gid = 20;
  // 0604 lets the owner and others read but not the group. uid 11 in group 20 is therefore
  // refused, as 0040 is not set, while uid 11 in group 21 falls to 0004 and passes.
  st.st_mode = S_IFREG | 0604;
  EXPECT_TRUE(mayAccess(st, ReaderIdentity{10, {}}, 04));
  EXPECT_FALSE(mayAccess(st, ReaderIdentity{11, {20}}, 04)) << "the group bits decide for the group";
  EXPECT_TRUE(mayAccess(st, ReaderIdentity{11, {21}}, 04));
  EXPECT_TRUE(mayAccess(st, ReaderIdentity::anyone(), 04));
  EXPECT_FALSE(mayAccess(st, ReaderIdentity::anyone(), 01));
}

}  // namespace
}  // namespace tav
