// The spool as a hostile client and a crash leave it: a track linked into
// the export directory survives a kill -9 without being written through,
// counts survive the kill, the spool size follows the disk whatever the
// info files say, huge announced lengths store nothing and uploads that do
// not complete leave nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

// Puts the session store through kills, misleading info files and unfinished or oversized uploads,
// then checks what remains on disk and what a later connection is told. Tests prepare stored
// sessions and limits before startDaemon, since the daemon runs on the root they describe. After a
// connection ends, its session may stay active for a moment, so later clients go through
// openWhenClosed instead of opening it directly. Bob's stored session serves as the one that must
// survive while alice's uploads change the spool size.
class StoreIntegrity : public SessionTest {
 protected:
  void SetUp() override {
    addAccount(root_, "alice");
    addAccount(root_, "bob");
    // This file lies outside the spool, so a change to it or a new neighbour shows that a write or
    // removal went through a link.
    writeFile(root_.exportDir() + "/tree/keep", "canary");
  }
  // A closed session of bob with 10 KB on disk and the given info file.
  void storeBobsSession(const std::string& info) {
    // The data is 10 KB whatever the info text claims, which lets a test make the two disagree.
    writeFile(sessionDir("bob-keep") + "/track001/data", std::string(10 * 1024, 'k'));
    writeFile(sessionDir("bob-keep") + "/TAVserver.info", info);
  }
  // The regular files below a directory, as paths relative to it, sorted.
  static std::vector<std::string> regularFiles(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> files;
    for (const std::string& name : directoryNames(dir)) {
      std::string path = dir + "/" + name;
      // isDirectory uses lstat, so a link to a directory is not entered, and the branch below
      // leaves links out. Empty directories add nothing to the result.
      if (isDirectory(path)) {
        for (const std::string& below : regularFiles(path, prefix + name + "/")) files.push_back(below);
      } else if (!isLink(path)) {
        files.push_back(prefix + name);
      }
    }
    // Sorting the names in each directory is not enough for full paths: with a directory "a" and a
    // file "a.b", the walk gives "a/x" before "a.b", but "." sorts before "/".
    std::sort(files.begin(), files.end());
    return files;
  }
  // openSession once the connection that had the session open has ended.
  std::vector<std::string> openWhenClosed(CommandClient& client, const std::string& id,
                                          const std::string& command = "openSession") {
    std::vector<std::string> lines;
    // Up to 250 attempts, 20 ms apart, allow about five seconds. A different reply ends the loop
    // at once, and after the last attempt the refusal itself is returned for the caller's check to
    // report.
    for (int i = 0; i < 250; ++i) {
      lines = client.command(command + " " + id);
      if (lines.back() != "ERR The session ID is already active.") break;
      ::usleep(20000);
    }
    return lines;
  }
  // Ends the daemon as a crash would and starts it again on the same root.
  void killAndRestart() {
    // SIGKILL cannot be caught, so the daemon gets no chance to close sessions or write anything
    // further; the next start finds only what was already on disk.
    daemon_->stop(SIGKILL);
    startDaemon();
  }
};

TEST_F(StoreIntegrity, ALinkedTrackIsNeverWrittenThroughAfterAKill) {
  startDaemon();
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    EXPECT_EQ(client.reply("linkTrack tree dir"), "OK track linked");
    // The kill comes while the client is still connected and its session open, so the normal end
    // of a connection plays no part.
    killAndRestart();
  }
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.command("openSession s1"), (std::vector<std::string>{"HINT files 0", "HINT tracks 1", "OK "}));
  // The linked track001 is not taken up as the current data track after reopening. The file goes
  // into a new track002, as the checks below confirm.
  EXPECT_EQ(uploadReply(client, "putFile x 4 644 0", "evil"), "OK file stored");
  // The OK alone proves little, since removing an absent name succeeds too. The export directory
  // is examined next to show that its "keep" is still there.
  EXPECT_EQ(client.reply("remove keep"), "OK file removed");
  EXPECT_EQ(directoryNames(root_.exportDir() + "/tree"), std::vector<std::string>{"keep"});
  EXPECT_EQ(readFile(root_.exportDir() + "/tree/keep"), "canary");
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track002/x"), "evil");
  EXPECT_TRUE(isLink(sessionDir("alice-s1") + "/track001"));
}

TEST_F(StoreIntegrity, CountsOfAnOpenSessionSurviveAKill) {
  startDaemon();
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    EXPECT_EQ(uploadReply(client, "putFile a 3000 644 0", std::string(3000, 'a')), "OK file stored");
    EXPECT_EQ(uploadReply(client, "putTrack iso 5", "IMAGE"), "OK file stored");
    killAndRestart();
  }
  CommandClient client = loggedIn("alice");
  // Asked before the session is reopened, so the counts must come from what was stored before the
  // kill.
  EXPECT_EQ(client.command("getSessionInfo s1"), (std::vector<std::string>{"HINT files 1", "HINT tracks 2", "OK "}));
  EXPECT_EQ(client.command("openSession s1"), (std::vector<std::string>{"HINT files 1", "HINT tracks 2", "OK "}));
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  // 3000 + 5 bytes are 3005, rounded up to 3 KB. The size has survived the kill along with the
  // counts.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=3\nfiles=1\ntracks=2\n");
}

TEST_F(StoreIntegrity, TheSpoolSizeComesFromTheDiskNotFromTheInfoFiles) {
  // The claimed 5000 KB is far above the 1024 KB limit set below, while the disk holds 10. If the
  // claim were believed, the upload would push this session out.
  storeBobsSession("sizeInKBytes=5000\nfiles=1\ntracks=1\n");
  root_.addConfig("maxMBytesInSpoolDir 1");
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  EXPECT_EQ(uploadReply(client, "putFile f 10240 644 0", std::string(10240, 'f')), "OK file stored");
  EXPECT_TRUE(fileExists(sessionDir("bob-keep") + "/track001/data")) << "20 KB fit into 1 MB";
}

TEST_F(StoreIntegrity, ManyTinyUploadsAndTheirRemovalLeaveTheSpoolEmpty) {
  storeBobsSession("sizeInKBytes=10\nfiles=1\ntracks=1\n");
  root_.addConfig("maxMBytesInSpoolDir 2");
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  constexpr int kUploads = 4000;
  std::string lines;
  // Each single byte "x" is followed directly by the next command line, with no newline between
  // them. All uploads are sent in one stretch before a reply is read, so an error in counting
  // bytes would upset the commands after it.
  for (int i = 0; i < kUploads; ++i) lines += "putFile f" + std::to_string(i) + " 1 644 0\nx";
  client.sendRaw(lines);
  int stored = 0;
  // A missing line compares unequal to the text and simply adds nothing, so the total below
  // reports how many uploads failed.
  for (int i = 0; i < kUploads; ++i) stored += client.readLine(10000) == "OK file stored";
  EXPECT_EQ(stored, kUploads);
  EXPECT_EQ(client.reply("newSession s1"), "OK ") << "makes it anew: the 4000 files go";
  EXPECT_EQ(uploadReply(client, "putFile ten 10240 644 0", std::string(10240, 't')), "OK file stored");
  // The spool now holds 10 + 10 = 20 KB. Had each tiny file been charged as a full KB and not
  // given back, 4000 KB would exceed the limit of 2048 and cost bob his session.
  EXPECT_TRUE(fileExists(sessionDir("bob-keep") + "/track001/data"));
}

// Each upload announces far more than the session may hold and sends 3 MB
// of it; the connection then ends its output.
TEST_F(StoreIntegrity, AHugeAnnouncedLengthStoresNothing) {
  root_.addConfig("maxMBytesPerSession 1");
  startDaemon();
  // The largest signed 64-bit number: adding even one byte already stored to it would overflow, so
  // a limit check based on a plain sum could go wrong.
  const std::string huge = "9223372036854775807";
  struct Case {
    std::vector<std::string> before;
    std::string line;
  } cases[] = {
      {{}, "putFile big " + huge + " 644 0"},
      {{}, "putTrack iso " + huge},
      {{"putFileStart big"}, "putFileContinue " + huge},
  };
  for (const Case& c : cases) {
    CommandClient client = loggedIn("alice");
    // From the second round on, the session left by the previous round may still be active, so
    // newSession needs the same retry as openSession.
    EXPECT_EQ(openWhenClosed(client, "s1", "newSession").back(), "OK ");
    for (const std::string& line : c.before) EXPECT_NE(client.reply(line).substr(0, 3), "ERR") << line;
    client.sendRaw(c.line + "\n" + std::string(3 * 1024 * 1024, 'f'));
    client.shutdownOutput();
    // The refusal must be about the size and not about the input ending early, although far fewer
    // bytes arrive than announced.
    EXPECT_EQ(readReply(client).back(), "ERR session to big") << c.line;
    EXPECT_TRUE(client.closedByServer()) << c.line;
    client.close();
    CommandClient later = loggedIn("alice");
    EXPECT_EQ(openWhenClosed(later, "s1").front(), "HINT files 0") << c.line;
    // Only regular files are listed, so an empty track directory may remain; file contents may
    // not.
    EXPECT_EQ(regularFiles(sessionDir("alice-s1")), std::vector<std::string>{"TAVserver.info"}) << c.line;
  }
}

TEST_F(StoreIntegrity, UploadsThatDoNotCompleteLeaveNothing) {
  root_.addConfig("maxMBytesPerSession 1");
  startDaemon();
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    EXPECT_EQ(uploadReply(client, "putFile whole 4 644 0", "full"), "OK file stored");
    // 2000000 bytes exceed the 1048576 allowed. They are all sent, so the next upload starts at a
    // proper command line.
    EXPECT_EQ(uploadReply(client, "putFile over 2000000 644 0", std::string(2000000, 'o')), "ERR session to big");
    client.sendRaw("putFile cut 1000 644 0\n0123456789");
    client.shutdownOutput();
    EXPECT_EQ(client.readLine(), "ERR unexpected end of inStream");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(openWhenClosed(client, "s1"), (std::vector<std::string>{"HINT files 1", "HINT tracks 1", "OK "}));
    EXPECT_EQ(client.reply("putFileStart piece"), "OK file created");
    EXPECT_EQ(uploadReply(client, "putFileContinue 3", "abc"), "OK file continued");
    // The unfinished file is visible on disk while its connection lasts. The client then goes out
    // of scope without putFileEnd, which leaves the file incomplete.
    EXPECT_TRUE(fileExists(sessionDir("alice-s1") + "/track002/piece"));
  }
  CommandClient later = loggedIn("alice");
  // The track opened for the abandoned piece stays counted, but the piece does not: files remain
  // at 1 while tracks rise to 2.
  EXPECT_EQ(openWhenClosed(later, "s1"), (std::vector<std::string>{"HINT files 1", "HINT tracks 2", "OK "}));
  EXPECT_EQ(directoryNames(sessionDir("alice-s1") + "/track001"), std::vector<std::string>{"whole"});
  EXPECT_EQ(directoryNames(sessionDir("alice-s1") + "/track002"), std::vector<std::string>{});
  EXPECT_EQ(later.reply("closeSession"), "OK ");
  // Only the 4 bytes of "whole" are left to count, recorded as 1 KB; the oversized, cut off and
  // abandoned uploads add nothing to the size.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=1\nfiles=1\ntracks=2\n");
}

}  // namespace
}  // namespace tav::e2e
