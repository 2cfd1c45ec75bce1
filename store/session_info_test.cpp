/*
 * Checks the parser on texts in memory, and the info file and counts record on real files in
 * temporary directories. The file tests write their own input, so they do not depend on each other
 * or on their order.
 */
#include "store/session_info.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "store/session_counts.h"
#include "store/store_test_util.h"

namespace tav {
namespace {

TEST(SessionInfo, ParsesLinesAsTheConfigurationDoes) {
  // The second row has blanks around "=", trailing blanks and a tab as separator. In the third,
  // the "#" line leaves files at 0 and the last line counts without a newline. In the fourth,
  // "12abc" gives 12 and "x" gives 0.
  struct Case {
    const char* text;
    int64_t size;
    int files;
    int tracks;
  } cases[] = {
      {"sizeInKBytes=12\nfiles=3\ntracks=2\n", 12, 3, 2},
      {"  SIZEINKBYTES = 7 \t\nFiles\t4\n", 7, 4, 0},
      {"# files=9\nunknown=5\n\n=\ntracks=1", 0, 0, 1},
      {"files=12abc\ntracks=x\n", 0, 12, 0},
  };
  for (const Case& c : cases) {
    SessionCounts counts = parseSessionInfo(c.text);
    EXPECT_EQ(counts.sizeInKBytes, c.size) << c.text;
    EXPECT_EQ(counts.files, c.files) << c.text;
    EXPECT_EQ(counts.tracks, c.tracks) << c.text;
  }
}

TEST(SessionInfo, MissingKeysKeepTheStartValues) {
  // The start values differ from the parsed 2 and from the default 0, so a reset or mixed-up field
  // would show.
  SessionCounts counts = parseSessionInfo("files=2\n", {5, 6, 7});
  EXPECT_EQ(counts.sizeInKBytes, 5);
  EXPECT_EQ(counts.files, 2);
  EXPECT_EQ(counts.tracks, 7);
}

TEST(SessionInfo, LongLinesAreReadInPiecesOf1023Bytes) {
  // The second piece of an over-long line is a line of its own.
  std::string text = "x=" + std::string(1021, 'a') + "files=8\n";
  // "x=" and 1021 letters fill the first piece exactly. With one letter fewer it would swallow the
  // "f", and "iles=8" would be an unknown key.
  EXPECT_EQ(parseSessionInfo(text).files, 8);
}

TEST(SessionInfo, WritesAndReadsBack) {
  testing::TempDir dir;
  writeSessionInfo(dir.path(), {1500, 3, 2});
  EXPECT_EQ(testing::readFile(dir / "TAVserver.info"), "sizeInKBytes=1500\nfiles=3\ntracks=2\n");
  SessionCounts counts = readSessionInfo(dir.path());
  EXPECT_EQ(counts.sizeInKBytes, 1500);
  EXPECT_EQ(counts.files, 3);
  EXPECT_EQ(counts.tracks, 2);
  EXPECT_TRUE(isSessionDirectory(dir.path()));
}

TEST(SessionInfo, ReadersGiveTheirOwnErrors) {
  testing::TempDir dir;
  EXPECT_FALSE(isSessionDirectory(dir.path()));
  try {
    readSessionInfo(dir.path());
    // Reached only when nothing was thrown.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "internal error: Cannot read sessionInfo.");
  }
}

TEST(CountsRecord, WinsOverTheInfoFileOnlyWhenWhole) {
  testing::TempDir dir;
  testing::writeFile(dir / "TAVserver.info", "sizeInKBytes=1\nfiles=1\ntracks=1\n");
  std::string record = formatCountsRecord({12, 3, 2});
  EXPECT_EQ(record, "sizeInKBytes=00000000000000000012\nfiles=0000000003\ntracks=0000000002\n");
  testing::writeFile(dir / "TAVserver.counts", record);
  // The info file says 1 and the record 3, so the number of files tells which of them was read.
  EXPECT_EQ(recordedCounts(dir.path()).files, 3);
  // Torn, or in another form: the info file counts.
  for (const std::string& text : {record.substr(0, 40), std::string("sizeInKBytes=12\nfiles=3\ntracks=2\n"), record + "x"}) {
    // All three texts already fail on their length: 40, 33 and 70 bytes instead of 69.
    EXPECT_FALSE(parseCountsRecord(text).has_value()) << text;
    testing::writeFile(dir / "TAVserver.counts", text);
    EXPECT_EQ(recordedCounts(dir.path()).files, 1) << text;
  }
}

TEST(SessionInfo, LinkToADirectoryIsNoSessionDirectory) {
  testing::TempDir dir;
  ::mkdir((dir / "real").c_str(), 0700);
  testing::writeFile(dir / "real/TAVserver.info", "");
  // Stops the test on failure, since without the link the last check would pass for the wrong
  // reason.
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(isSessionDirectory(dir / "real"));
  EXPECT_FALSE(isSessionDirectory(dir / "link"));
}

}  // namespace
}  // namespace tav
