/*
 * Checks the planning half of the uploader against real files in a temporary directory, and the
 * size limit against a hand-filled greeting. Each test builds its own small input, then compares
 * the plan's entries, order and byte total, or the exact exception text. No session is opened, so
 * the tests need no server.
 */
#include "client/uploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/command_session.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"

namespace tav::client {
namespace {

// Flattens a plan to one string per entry, so a single comparison covers kind, name and order.
std::vector<std::string> targets(const UploadPlan& plan) {
  std::vector<std::string> out;
  for (const UploadEntry& e : plan.entries) out.push_back((e.directory ? "d " : "f ") + e.target);
  return out;
}

TEST(PlanDataTrack, PutsADirectorysContentsAtTheTopAndFilesUnderTheirNames) {
  test::TempDir dir;
  dir.write("tree/b.txt", "bb");
  dir.write("tree/a/deep/c.txt", "ccc");
  test::makeDirectories(dir / "tree/empty");
  std::string single = dir.write("notes.txt", "n");
  ::chmod((dir / "tree/b.txt").c_str(), 0600);
  UploadPlan plan = planDataTrack({dir / "tree", single});
  // Within a directory the entries come in name order (a, b.txt, empty), a directory precedes its
  // contents, and the second path follows the whole first tree.
  EXPECT_EQ(targets(plan), (std::vector<std::string>{"d a", "d a/deep", "f a/deep/c.txt", "f b.txt", "d empty",
                                                     "f notes.txt"}));
  // 2 + 3 + 1 bytes; the directories add nothing.
  EXPECT_EQ(plan.totalBytes, 6u);
  // Entry 3 is b.txt. 0600 differs from UploadEntry's default 0644, so the mode must come from the
  // file.
  EXPECT_EQ(plan.entries[3].mode, 0600u);
}

TEST(PlanDataTrack, FollowsLinksButNotIntoALoop) {
  test::TempDir dir;
  dir.write("tree/real.txt", "r");
  ASSERT_EQ(::symlink("real.txt", (dir / "tree/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir / "tree/self").c_str()), 0);
  UploadPlan plan = planDataTrack({dir / "tree"});
  // "self" resolves to tree itself: it stays in the plan as a directory, but its contents are not
  // listed a second time.
  EXPECT_EQ(targets(plan), (std::vector<std::string>{"f link.txt", "f real.txt", "d self"}));
}

TEST(PlanDataTrack, RefusesWhatCannotBeUploaded) {
  test::TempDir dir;
  dir.write("one/x.txt", "1");
  dir.write("two/x.txt", "2");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(test::thrownMessage([&] { planDataTrack({dir / "missing"}); }),
            "cannot read " + (dir / "missing") + ": No such file or directory");
  EXPECT_EQ(test::thrownMessage([&] { planDataTrack({dir / "dangling"}); }),
            "cannot read " + (dir / "dangling") + ": No such file or directory");
  EXPECT_EQ(test::thrownMessage([&] { planDataTrack({dir / "fifo"}); }),
            (dir / "fifo") + " is neither a file nor a directory");
  // Both directories' contents land at the top of the disc, so the names collide; the message ends
  // with the path met second.
  EXPECT_EQ(test::thrownMessage([&] { planDataTrack({dir / "one", dir / "two"}); }),
            "two files would be x.txt on the disc (" + (dir / "two/x.txt") + ")");
}

TEST(PlanAudioTracks, TakesTheTypeFromTheNameInTheOrderGiven) {
  test::TempDir dir;
  std::string second = dir.write("b.MP3", "mp3");
  std::string first = dir.write("a.wav", "wav!");
  std::string text = dir.write("c.txt", "");
  UploadPlan plan = planAudioTracks({second, first});
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].trackType, "mp3");
  EXPECT_EQ(plan.entries[1].trackType, "wav");
  // 3 bytes of "mp3" and 4 of "wav!".
  EXPECT_EQ(plan.totalBytes, 7u);
  EXPECT_EQ(test::thrownMessage([&] { planAudioTracks({text}); }), text + " is not a WAV, MP3 or Ogg Vorbis file");
}

TEST(CheckSessionLimit, RefusesMoreThanTheServerTakesPerDisc) {
  Greeting greeting;
  greeting.hints = {"maxSpeed 8", "maxMBTransferPerProject 2"};
  UploadPlan plan;
  plan.totalBytes = 2 * 1048576;
  EXPECT_NO_THROW(checkSessionLimit(greeting, plan));
  // Exactly 2097152 bytes still pass; one more is refused, though the rounded size in the message
  // still reads 2.0 MB.
  plan.totalBytes += 1;
  EXPECT_EQ(test::thrownMessage([&] { checkSessionLimit(greeting, plan); }),
            "the files are 2.0 MB, the server takes at most 2 MB per disc (maxMBytesPerSession)");
  // A server that names no limit is left to refuse for itself.
  EXPECT_NO_THROW(checkSessionLimit(Greeting{}, plan));
}

}  // namespace
}  // namespace tav::client
