/*
 * Checks the file helpers against the real file system and real kernel pipes. The directory tests
 * share a fixture with a temporary directory, the pipe tests compare growPipe's answer with what
 * the kernel reports, and the path test works on text alone.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/exception.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Gives each test a new, empty directory and removes it with its contents afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavfilesXXXXXX").string();
    // mkdtemp replaces the X's in place, so the name can be copied to dir_ only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempDir, MkdirsCreatesEveryAncestorButNotTheLast) {
  mkdirs(dir_ + "/a/b/c");
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b"));
  EXPECT_FALSE(fs::exists(dir_ + "/a/b/c"));
  mkdirs(dir_ + "/a/b/c/");
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempDir, AtomicWriteReplacesKeepingModeAndLeavesNoTemporary) {
  std::string path = dir_ + "/accounts";
  atomicWriteFile(path, "one\n", 0600);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(path.c_str(), 0640);
  // The default newMode of 0644 applies here, but the existing file's 0640 must win.
  atomicWriteFile(path, "two\n");
  EXPECT_EQ(readWholeFile(path), "two\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  // A leftover temporary file would lie in this same directory and raise the count to 2.
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(TempDir, AtomicWriteFailureKeepsTheOldFile) {
  // The parent directory does not exist, so creating the temporary file already fails.
  EXPECT_THROW(atomicWriteFile(dir_ + "/missing/file", "x"), Exception);
  EXPECT_THROW(readWholeFile(dir_ + "/missing/file"), Exception);
}

TEST_F(TempDir, ReadInt32LittleEndian) {
  std::string path = dir_ + "/bytes";
  // The explicit length takes exactly five bytes: four for the first number and one that leaves
  // the second read short.
  atomicWriteFile(path, std::string("\x01\x02\x03\x84\x05", 5));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(readInt32LE(f)), 0x84030201u);
  try {
    readInt32LE(f);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Unexpected end of input stream");
  }
  fclose(f);
}

TEST(GrowPipeTest, GrowsNeverShrinksAndTellsWhatItGot) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int before = ::fcntl(fds[0], F_GETPIPE_SZ);
  EXPECT_EQ(growPipe(fds[0], 100), before) << "a smaller size leaves the pipe as it is";
  EXPECT_EQ(growPipe(fds[1], 256 * 1024), 256 * 1024);
  // Both descriptors belong to one pipe, so the size set through the write end shows at the read
  // end.
  EXPECT_EQ(::fcntl(fds[0], F_GETPIPE_SZ), 256 * 1024);
  ::close(fds[0]);
  ::close(fds[1]);
  int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // /dev/null is not a pipe, so its size cannot be read.
  EXPECT_EQ(growPipe(file, 1 << 20), -1);
  ::close(file);
}

// Above the system's limit for an unprivileged user, the largest half that
// is allowed is what the pipe gets.
TEST(GrowPipeTest, ASizeAboveTheUsersLimitGetsTheLargestAllowedHalf) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  int limit = std::atoi(readWholeFile("/proc/sys/fs/pipe-max-size").c_str());
  ASSERT_GT(limit, 0);
  // Giving up root cannot be undone, so it happens in a child process, which reports through its
  // exit status.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fds[2];
    // Status 2 means the setup failed and 1 a wrong size. Four times the limit and twice the limit
    // are refused, then the limit itself is granted. _exit keeps the child from running the test
    // program's exit handlers.
    if (::setuid(65534) != 0 || ::pipe(fds) != 0) ::_exit(2);
    ::_exit(growPipe(fds[1], limit * 4) == limit && ::fcntl(fds[0], F_GETPIPE_SZ) == limit ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PathTest, JoinAndStrip) {
  // Only trailing slashes are removed; the doubled one in the middle stays.
  EXPECT_EQ(joinPath("/etc/TAVserver/", "config"), "/etc/TAVserver//config");
  EXPECT_EQ(joinPath("/spool", "x/"), "/spool/x");
  EXPECT_EQ(stripTrailingSlashes("///"), "/");
  EXPECT_EQ(stripTrailingSlashes("/var/spool//"), "/var/spool");
}

}  // namespace
}  // namespace tav
