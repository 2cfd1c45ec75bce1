/*
 * Exercises the connection records against real files in temporary directories: the text of a
 * connects line, the cap on line dumps, and a link standing where the dump folder belongs. The
 * dump counter and the cached folder list behind saveLineStr last for the whole process, so dump
 * numbers run on between tests. The expectations therefore rest on name prefixes and file counts,
 * which namesIn reads back from the directory.
 */
#include "protocol/connection_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "foundation/exception.h"
#include "tests/e2e/harness.h"

namespace tav {
namespace {

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  }
  ::closedir(d);
  return names;
}

TEST(ConnectionHistory, ControlBytesInAFieldCannotForgeALine) {
  const std::string forged = "x y\nFri Jan  1 00:00:00 2027 admin                00:00:01          0\r\x7f";
  // 3725 seconds is 1 h 2 min 5 s, hence 01:02:05. The owner is longer than 20 characters, so no
  // padding separates it from the duration.
  std::string line = connectionLine("Mon Dec 21 02:00:00 2026", 3725, forged, 42);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line, "Mon Dec 21 02:00:00 2026 x y_Fri Jan  1 00:00:00 2027 admin                00:00:01          0__"
                  "01:02:05         42\n");
  // The literal is split because "\x01c" would be read as the single byte 0x1c.
  EXPECT_EQ(connectsField("a\tb\x01" "c\xe9"), "a_b_c\xe9") << "bytes from 128 on stay";
  EXPECT_EQ(connectionLine("end", 0, "owner", 0), "end owner               00:00:00          0\n");

  e2e::TempDir dir;
  recordConnection(dir.path(), "end", 1, "a\nb", 7);
  EXPECT_EQ(e2e::readFile(dir / "connects"), "end a_b                 00:00:01          7\n");
}

TEST(LineDump, KeepsTheNewestThousandFiles) {
  e2e::TempDir dir;
  std::string folder = dir / "lineStr";
  // Dumps of an earlier run, older than anything this run writes; the
  // other file is no dump and stays.
  for (int i = 0; i < 5; ++i) {
    std::string old = folder + formatText(32, "/pid0001.%03d", i);
    e2e::writeFile(old, "old");
    // Distinct times one second apart fix the order of removal. They must be set before the first
    // saveLineStr, which scans the folder once and then relies on its list.
    struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  }
  e2e::writeFile(folder + "/notes", "mine");
  char line[1024] = "garbage";
  // 5 old dumps and 998 new ones make 1003, so the three oldest, 000 to 002, go. The 1000 left and
  // "notes" give 1001 names.
  for (int i = 0; i < 998; ++i) saveLineStr(dir.path(), line);
  std::set<std::string> names = namesIn(folder);
  EXPECT_EQ(names.size(), 1001u);
  EXPECT_FALSE(names.count("pid0001.000"));
  EXPECT_FALSE(names.count("pid0001.002"));
  EXPECT_TRUE(names.count("pid0001.003")) << "the three newest old ones fill the thousand";
  EXPECT_TRUE(names.count("notes"));
  // Ten more push out 003 and 004 first, then the 8 oldest of this run's 1008.
  for (int i = 0; i < 10; ++i) saveLineStr(dir.path(), line);
  names = namesIn(folder);
  EXPECT_EQ(names.size(), 1001u);
  EXPECT_FALSE(names.count("pid0001.004"));
  std::string ours = formatText(32, "pid%04d.", static_cast<int>(::getpid()));
  size_t ourDumps = 0;
  for (const std::string& name : names) ourDumps += name.starts_with(ours);
  EXPECT_EQ(ourDumps, 1000u) << "the oldest of this run went next";
  EXPECT_EQ(e2e::readFile(folder + "/notes"), "mine");
}

TEST(LineDump, NeverWritesThroughALinkInPlaceOfTheFolder) {
  e2e::TempDir dir;
  e2e::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "lineStr").c_str()), 0);
  char line[1024] = "garbage";
  saveLineStr(dir.path(), line);
  EXPECT_TRUE(namesIn(elsewhere.path()).empty());
}

}  // namespace
}  // namespace tav
