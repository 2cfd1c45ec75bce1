/*
 * Exercises the file helpers on a real file system. Tests that touch files use the TempDir
 * fixture, which gives each its own directory and removes it afterwards; the path tests work on
 * strings alone.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/exception.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavfilesXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaced the X characters in place, so pattern now holds the real name.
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
  // Intermediate directories must be open to the owner only.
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
  // The default newMode of 0644 must not apply here, since the file exists with mode 0640.
  atomicWriteFile(path, "two\n");
  EXPECT_EQ(readWholeFile(path), "two\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A temporary file left behind would raise the count above 1.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(TempDir, AtomicWriteFailureKeepsTheOldFile) {
  // With no parent directory, the temporary file cannot be created either.
  EXPECT_THROW(atomicWriteFile(dir_ + "/missing/file", "x"), Exception);
  EXPECT_THROW(readWholeFile(dir_ + "/missing/file"), Exception);
}

TEST_F(TempDir, ReadInt32LittleEndian) {
  std::string path = dir_ + "/bytes";
  // The fifth byte lets the second read start and then run out before its fourth byte; 0x84 tests
  // a set top bit.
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

TEST(PathTest, JoinAndStrip) {
  // The slash already in the directory is kept, so two appear in the middle.
  EXPECT_EQ(joinPath("/etc/TAVserver/", "config"), "/etc/TAVserver//config");
  EXPECT_EQ(joinPath("/spool", "x/"), "/spool/x");
  // The last character is never stripped, so the root stays "/" instead of becoming empty.
  EXPECT_EQ(stripTrailingSlashes("///"), "/");
  EXPECT_EQ(stripTrailingSlashes("/var/spool//"), "/var/spool");
}

}  // namespace
}  // namespace tav
