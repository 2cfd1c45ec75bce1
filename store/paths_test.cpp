/*
 * Checks the spool's naming rules against tables of inputs and exact results, then directory
 * creation in a temporary directory and byte skipping on an in-memory stream. The naming and
 * path-text tests never touch the file system.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "store/skip_bytes.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

// Dots and colons pass unchanged; the joining dash keeps even a name made of dots from being "."
// or "..".
TEST(SessionName, ReplacesSlashAndDashInBothParts) {
  struct Case {
    const char* owner;
    const char* id;
    const char* name;
  } cases[] = {
      {"a-b", "c/d", "a_b-c_d"},
      {":Linux-1000-joe", "0007", ":Linux_1000_joe-0007"},
      {"../..", "x", ".._..-x"},
      {"", "", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(sessionName(c.owner, c.id), c.name) << c.owner << " " << c.id;
}

TEST(SessionName, CutsOwnerTo63AndWholeTo64) {
  std::string owner(70, 'o');
  // 63 owner bytes and the dash fill all 64, so nothing of the id remains.
  EXPECT_EQ(sessionName(owner, "id"), std::string(63, 'o') + "-");
  // "ab-" takes 3 bytes, which leaves 61 of the id's 80.
  EXPECT_EQ(sessionName("ab", std::string(80, 'i')), "ab-" + std::string(61, 'i'));
}

TEST(SafePathComponent, HostileIdsBecomeOneComponent) {
  struct Case {
    const char* id;
    const char* component;
  } cases[] = {
      {"Linux-1000-joe", "Linux-1000-joe"}, {"joe@example.org", "joe@example.org"},
      {"../..", "..%2F.."},                 {"..", "%2E%2E"},
      {".", "%2E"},                         {"", "%"},
      {"a/b", "a%2Fb"},                     {"100%", "100%25"},
      {"/", "%2F"},
  };
  for (const Case& c : cases) {
    std::string component = safePathComponent(c.id);
    EXPECT_EQ(component, c.component) << c.id;
    // These three checks state the property itself, so a wrong expectation in the table cannot
    // hide a breach of it.
    EXPECT_EQ(component.find('/'), std::string::npos);
    EXPECT_NE(component, ".");
    EXPECT_NE(component, "..");
  }
}

TEST(SafePathComponent, DifferentIdsNeverMeet) {
  // The list pairs ids with the escaped form of others: "a/b" becomes "a%2Fb", so the id "a%2Fb"
  // must become something else, here "a%252Fb".
  const char* ids[] = {"a/b", "a%2Fb", "a%b", "a%25b", ".", "%2E", "..", "%2E%2E", "", "%", "a_b"};
  std::set<std::string> seen;
  for (const char* id : ids) EXPECT_TRUE(seen.insert(safePathComponent(id)).second) << id;
}

TEST(CheckClientPath, RefusesDotDotAsAWholeComponent) {
  const char* refused[] = {"..", "../x", "a/../b", "a/..", "/..", "a//../b"};
  for (const char* path : refused) {
    // A try block rather than EXPECT_THROW, so that the message can be compared as well.
    try {
      checkClientPath(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "file name contains /../");
    }
  }
  // Two dots count only as a whole component, so names that merely begin or end with them pass.
  const char* accepted[] = {"a/..b", "..a/b", "a/b..", "...", "a/./b", "", "/abs/path"};
  for (const char* path : accepted) EXPECT_NO_THROW(checkClientPath(path)) << path;
}

TEST(CreateDirectories, MakesEveryComponentAndStopsAtAFile) {
  testing::TempDir dir;
  // The doubled and trailing slashes must not produce empty components.
  EXPECT_TRUE(createDirectories(dir / "a/b//c/"));
  EXPECT_TRUE(testing::isDirectory(dir / "a/b/c"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  testing::writeFile(dir / "file", "x");
  // The existing file is passed over as a prefix; creating "sub" below it is what fails.
  EXPECT_FALSE(createDirectories(dir / "file/sub"));
}

TEST(ParentOf, GivesTheDirectoryPart) {
  EXPECT_EQ(parentOf("a/b/c"), "a/b");
  EXPECT_EQ(parentOf("a//b/"), "a");
  EXPECT_EQ(parentOf("name"), ".");
  EXPECT_EQ(parentOf("/name"), "/");
}

TEST(SkipBytes, DropsTheAnnouncedBytesAndStopsAtTheEnd) {
  std::string data(40000, 'x');
  data += "next";
  BufferInputStream in(data);
  EXPECT_EQ(skipBytes(in, 40000), 40000);
  std::string line;
  // Reading "next" whole shows that the skip stopped exactly after 40000 bytes, neither short nor
  // over.
  ASSERT_TRUE(in.readLine(line, 100));
  EXPECT_EQ(line, "next");
  EXPECT_EQ(skipBytes(in, 10), 0);
  // A negative length skips nothing.
  EXPECT_EQ(skipBytes(in, -5), 0);
}

}  // namespace
}  // namespace tav
