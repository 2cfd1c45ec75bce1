// Sessions and uploads as a client sees them: sessions made, reopened in a
// later connection and waited for, files and directories uploaded into
// them, and uploads refused without losing the command stream.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

// Drives a running daemon through its command protocol and then inspects the spool directory on
// disk, so that both the replies and the stored files are checked. An account has to exist and the
// configuration has to be set before startDaemon, after which loggedIn gives a client that can
// open sessions. Plain commands go through reply or command, while uploadReply sends the command
// line and its raw bytes in one go and returns the last line of the answer. A session appears as a
// directory named after its owner and id, and its tracks are numbered from track001 inside it.
// Session totals are compared with TAVserver.info after closeSession has been answered.
class Sessions : public SessionTest {
 protected:
  void SetUp() override { addAccount(root_, "alice"); }
};

class Uploads : public SessionTest {
 protected:
  void SetUp() override { addAccount(root_, "alice"); }
};

TEST_F(Sessions, AFileOfAFreshSessionLandsInTheFirstDataTrack) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.command("newSession s1"), std::vector<std::string>{"OK "});
  // The arguments after the name are the length in bytes, the permissions in octal and the
  // modification time in seconds. The parents a and b are not created beforehand; the upload makes
  // them.
  EXPECT_EQ(uploadReply(client, "putFile a/b/c.txt 5 640 1000000000", "hello"), "OK file stored");
  std::string file = sessionDir("alice-s1") + "/track001/a/b/c.txt";
  EXPECT_EQ(readFile(file), "hello");
  // The mask 07777 strips the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
  EXPECT_EQ(statOf(file).st_mtime, 1000000000);
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  // Sizes are rounded up to whole KB, so 5 bytes count as 1. The data track was opened by putFile
  // alone and still counts as a track.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=1\nfiles=1\ntracks=1\n");
}

TEST_F(Sessions, ALaterConnectionReopensTheSessionWithItsCounts) {
  startDaemon();
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    EXPECT_EQ(client.reply("mkdir docs 755 0"), "OK directory created");
    EXPECT_EQ(uploadReply(client, "putFile docs/x 3 644 0", "abc"), "OK file stored");
    EXPECT_EQ(uploadReply(client, "putFile y 2000 644 0", std::string(2000, 'y')), "OK file stored");
    EXPECT_EQ(uploadReply(client, "putTrack iso 4", "ISO!"), "OK file stored");
    EXPECT_EQ(client.reply("quit"), "OK ");
    // The session is closed, and its counts written, when the connection ends.
    ASSERT_TRUE(client.closedByServer());
  }
  CommandClient later = loggedIn("alice");
  // Only docs/x and y count as files; the directory and the disc image do not. The two tracks are
  // track001, which holds the files, and track002.iso.
  EXPECT_EQ(later.command("getSessionInfo s1"), (std::vector<std::string>{"HINT files 2", "HINT tracks 2", "OK "}));
  EXPECT_EQ(later.command("listSessions"), (std::vector<std::string>{"HINT s1", "OK "}));
  EXPECT_EQ(later.command("openSession s1"), (std::vector<std::string>{"HINT files 2", "HINT tracks 2", "OK "}));
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track002.iso"), "ISO!");
  // Numbering goes on from the stored count of 2, so this image becomes the third track.
  EXPECT_EQ(uploadReply(later, "putTrack image 1", "I"), "OK file stored");
  EXPECT_EQ(later.reply("closeSession"), "OK ");
  // 3 + 2000 + 4 bytes were recorded as 2 KB; the new byte starts a third.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=3\nfiles=2\ntracks=3\n");
  EXPECT_EQ(later.command("newSession s1"), std::vector<std::string>{"OK "}) << "newSession makes it anew";
  // The image stored by the first connection is gone, which shows that newSession emptied the
  // existing directory instead of reusing it.
  EXPECT_FALSE(fileExists(sessionDir("alice-s1") + "/track002.iso"));
}

TEST_F(Sessions, OwnerAndIdBecomeOneDirectoryName) {
  addAccount(root_, "a-b");
  startDaemon();
  CommandClient client = loggedIn("a-b");
  EXPECT_EQ(client.reply("newSession c/d"), "OK ");
  // A hyphen separates owner from id, so a hyphen inside the owner and a slash inside the id each
  // become an underscore: "a-b" and "c/d" give "a_b-c_d". The slash therefore cannot create a
  // nested directory.
  EXPECT_TRUE(isDirectory(sessionDir("a_b-c_d")));
  // No closeSession has been sent yet, so the info file is already there while the session is
  // open.
  EXPECT_TRUE(fileExists(sessionDir("a_b-c_d") + "/TAVserver.info"));
}

TEST_F(Sessions, APlainFileWhereTheSessionDirectoryBelongsIsRefused) {
  startDaemon();
  // The file is put in place after the daemon has started, so the conflict is met by newSession
  // and not by a scan at startup.
  writeFile(sessionDir("alice-s1"), "not a session");
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "ERR Cannot get session directory.");
  // The failed newSession leaves the connection without a session, and the upload is refused
  // instead of being stored elsewhere.
  EXPECT_EQ(uploadReply(client, "putFile x 1 644 0", "x"), "ERR no open session");
  EXPECT_EQ(readFile(sessionDir("alice-s1")), "not a session");
}

TEST_F(Sessions, AConnectionWithoutLoginHasATemporarySessionOfItsOwn) {
  startDaemon();
  // This client enters at protocol level 4 but does not log in, unlike the clients made by
  // loggedIn.
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("user 7 guest"), "OK ");
  EXPECT_EQ(client.reply("newSession wanted"), "OK ");
  EXPECT_EQ(uploadReply(client, "putFile f 1 644 0", "x"), "OK file stored");
  std::vector<std::string> ids = client.command("listSessions");
  EXPECT_EQ(ids, std::vector<std::string>{"OK "}) << "its sessions are not the owner's";
  // The owner is ":" and the client's description, the id the
  // connection's number.
  std::vector<std::string> names = spoolEntries();
  // This has to be an ASSERT, because names[0] below is undefined when the list is empty.
  ASSERT_EQ(names.size(), 1u);
  const std::string name = names[0];
  // The requested id "wanted" does not show up in the name. regex_match has to cover the whole
  // name, so extra characters before or after it fail too.
  EXPECT_TRUE(std::regex_match(name, std::regex(":unknown_7_guest-[0-9]{4}"))) << name;
  EXPECT_EQ(client.reply("quit"), "OK ");
  ASSERT_TRUE(client.closedByServer());
  // The session goes with the connection.
  for (int i = 0; i < 100 && isDirectory(sessionDir(name)); ++i) ::usleep(20000);
  // The loop above polls for up to 100 times 20 ms, about two seconds, and gives up silently; this
  // check decides the result.
  EXPECT_FALSE(fileExists(sessionDir(name)));
}

TEST_F(Sessions, WithOneSessionAtATimeTheNextClientWaitsInLineAndMayCancel) {
  root_.addConfig("maxOpenSessions 1");
  startDaemon();
  CommandClient first = loggedIn("alice");
  EXPECT_EQ(first.reply("newSession s1"), "OK ");

  CommandClient second = loggedIn("alice");
  // The answer arrives in parts over time, so the line is sent on its own and each part is read
  // separately.
  second.send("newSession s2");
  EXPECT_EQ(second.readLine(), "HINT rank 1");
  EXPECT_EQ(second.readLine(700), std::nullopt) << "the rank is told again only when it changes";
  EXPECT_EQ(first.reply("closeSession"), "OK ");
  // The second client sends nothing more: its pending newSession is completed by the first client
  // closing its session.
  EXPECT_EQ(second.readLine(), "OK ");

  CommandClient third = loggedIn("alice");
  third.send("newSession s3");
  EXPECT_EQ(third.readLine(), "HINT rank 1");
  third.send("cancel");
  EXPECT_EQ(third.readLine(), "ERR Waiting for session cancelled.");
  // The cancel line itself is then handled like any other: without a reply.
  EXPECT_EQ(third.reply("noop"), "OK ");
  EXPECT_EQ(uploadReply(third, "putFile x 1 644 0", "x"), "ERR no open session");
  // A cancelled wait leaves no directory behind for the session it asked for.
  EXPECT_FALSE(fileExists(sessionDir("alice-s3")));

  // A line other than cancel ends the wait too, and is answered afterwards.
  third.send("newSession s3");
  EXPECT_EQ(third.readLine(), "HINT rank 1");
  third.send("noop");
  EXPECT_EQ(third.readLine(), "ERR Waiting for session cancelled.");
  EXPECT_EQ(third.readLine(), "OK ");
  // The second client has held the single place until now. Once it is free, the third gets its OK
  // at once, with no rank hint before it.
  EXPECT_EQ(second.reply("closeSession"), "OK ");
  EXPECT_EQ(third.reply("newSession s3"), "OK ");
}

TEST_F(Sessions, TheSpoolLimitRemovesTheLeastRecentlyUsedSession) {
  root_.addConfig("maxMBytesInSpoolDir 1");
  // Two stored sessions of 800 KB each, the older one first.
  for (const char* name : {"alice-old", "alice-newer"}) {
    writeFile(sessionDir(name) + "/track001/data", std::string(800 * 1024, 'd'));
    writeFile(sessionDir(name) + "/TAVserver.info", "sizeInKBytes=800\nfiles=1\ntracks=1\n");
  }
  // The two times are those of access and modification. They are set after the contents are
  // written, because creating entries in a directory updates its own modification time and would
  // undo the order.
  struct utimbuf older = {1000000000, 1000000000};
  struct utimbuf newer = {1100000000, 1100000000};
  ::utime(sessionDir("alice-old").c_str(), &older);
  ::utime(sessionDir("alice-newer").c_str(), &newer);
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  EXPECT_EQ(uploadReply(client, "putFile f 100 644 0", std::string(100, 'f')), "OK file stored");
  // With the new file the spool would hold 800 + 800 + 1 = 1601 KB against a limit of 1024.
  // Removing the older session brings it down to 801, so one removal is enough.
  EXPECT_FALSE(fileExists(sessionDir("alice-old")));
  EXPECT_TRUE(isDirectory(sessionDir("alice-newer"))) << "1 + 800 KB are within the limit";
}

TEST_F(Uploads, ASessionBeyondItsLimitStoresNothingOfTheFile) {
  root_.addConfig("maxMBytesPerSession 1");
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  // 600 * 1024 is the 614400 announced below. One such file fits into the 1024 KB of the session,
  // while two would need 1200.
  std::string part(600 * 1024, 'p');
  EXPECT_EQ(uploadReply(client, "putFile first 614400 644 0", part), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putFile second 614400 644 0", part), "ERR session to big");
  EXPECT_FALSE(fileExists(sessionDir("alice-s1") + "/track001/second")) << "not even an empty file";
  EXPECT_EQ(client.reply("noop"), "OK ") << "the refused bytes were read and dropped";
  // The refused file is not held against the session: 600 KB plus this 1 KB stays within the
  // limit.
  EXPECT_EQ(uploadReply(client, "putFile third 1024 644 0", std::string(1024, 't')), "OK file stored");
}

// Each refused upload is followed by bytes that would end the connection
// if they were read as a command line.
TEST_F(Uploads, ARefusedUploadDropsItsBytes) {
  root_.setConfig({"audioCDSupport off"});
  startDaemon();
  // Five bytes with the newline, which is the length announced by the lines in both tables.
  const std::string quit = "quit\n";
  CommandClient client = loggedIn("alice");
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {"putFile f 5 644 0", "ERR no open session"},
      {"putTrack data 5", "ERR no open session"},
      {"putFileContinue 5", "ERR no open session"},
      {"putFile f 5 644", "ERR error in command"},
  };
  // No session is open during this loop. The last case also lacks its time argument, yet the
  // length 5 in it still has to be honoured for the next command to be read correctly.
  for (const Case& c : cases) {
    EXPECT_EQ(uploadReply(client, c.line, quit), c.reply) << c.line;
    EXPECT_EQ(client.reply("noop"), "OK ") << c.line;
  }
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  // With a session open, the refusals now come from the arguments, the configuration or the state
  // of the session. The mode 9 fails because it is not an octal digit, and the two continue
  // commands fail because nothing has been started that they could extend.
  Case inSession[] = {
      {"putFile a/../b 5 644 0", "ERR file name contains /../"},
      {"putFile f 5 9 0", "ERR error in command"},
      {"putFile f 5 644 noon", "ERR error in command"},
      {"putTrack wav 5", "ERR no audio CD support"},
      {"putTrack mp3 5", "ERR no audio CD support"},
      {"putFileContinue 5", "ERR no open file"},
      {"putTrack continue 5", "ERR cannot store track"},
  };
  for (const Case& c : inSession) {
    EXPECT_EQ(uploadReply(client, c.line, quit), c.reply) << c.line;
    EXPECT_EQ(client.reply("noop"), "OK ") << c.line;
  }
  // Only a path component that is exactly ".." is refused; "..b" is an ordinary name that begins
  // with two dots.
  EXPECT_EQ(uploadReply(client, "putFile a/..b 5 644 0", "12345"), "OK file stored");
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track001/a/..b"), "12345");
}

TEST_F(Uploads, WithoutAnonymousUseARefusedUploadDropsItsBytesToo) {
  root_.setConfig({"anonymousUse off"});
  startDaemon();
  CommandClient client = enteredClient(4);
  EXPECT_EQ(uploadReply(client, "putFile f 5 644 0", "quit\n"), "ERR Anonymous use is not permitted.");
  // An answered command shows that the stream is still in step: the refusal neither closed the
  // connection nor left the five bytes to be read as a line.
  EXPECT_EQ(client.reply("setProtocol 4"), "OK ");
}

TEST_F(Uploads, AnUploadCutShortLeavesTheSessionUsable) {
  startDaemon();
  {
    CommandClient client = loggedIn("alice");
    EXPECT_EQ(client.reply("newSession s1"), "OK ");
    EXPECT_EQ(uploadReply(client, "putFile whole 4 644 0", "full"), "OK file stored");
    // The line announces 1000 bytes but only 10 follow. Shutting down just the output lets the
    // server see the end of input while the client can still read the error.
    client.sendRaw("putFile cut 1000 644 0\n0123456789");
    client.shutdownOutput();
    EXPECT_EQ(client.readLine(), "ERR unexpected end of inStream");
    EXPECT_TRUE(client.closedByServer());
  }
  CommandClient later = loggedIn("alice");
  // Info files are written when the session closes; wait for the first
  // connection's end.
  for (int i = 0; i < 100 && infoFile("alice-s1").empty(); ++i) ::usleep(20000);
  // The count is 1 because the file that was cut off was not added to it; only "whole" was
  // completed.
  EXPECT_EQ(later.command("openSession s1"), (std::vector<std::string>{"HINT files 1", "HINT tracks 1", "OK "}));
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track001/whole"), "full");
  EXPECT_FALSE(fileExists(sessionDir("alice-s1") + "/track001/cut")) << "a file cut off is no file";
  // A reopened session has no current track: files go into a new one.
  EXPECT_EQ(uploadReply(later, "putFile cut 3 644 0", "new"), "OK file stored");
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track002/cut"), "new");
}

TEST_F(Uploads, AFileInPiecesAndTheCommandsOfTheDataTrack) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  std::string track = sessionDir("alice-s1") + "/track001";
  // No length, mode or time is given here: each piece brings its own length, and putFileEnd
  // supplies the mode and the time.
  EXPECT_EQ(client.reply("putFileStart dir/piece"), "OK file created");
  EXPECT_EQ(uploadReply(client, "putFileContinue 3", "abc"), "OK file continued");
  EXPECT_EQ(uploadReply(client, "putFileContinue 2", "de"), "OK file continued");
  EXPECT_EQ(client.reply("putFileEnd 600 1200000000"), "OK file closed");
  EXPECT_EQ(readFile(track + "/dir/piece"), "abcde");
  EXPECT_EQ(statOf(track + "/dir/piece").st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(track + "/dir/piece").st_mtime, 1200000000);
  // The file is already closed, but the reply is about the malformed time.
  EXPECT_EQ(client.reply("putFileEnd 600 x"), "ERR error in command");

  EXPECT_EQ(client.reply("mkdir empty/deep 755 1300000000"), "OK directory created");
  EXPECT_TRUE(isDirectory(track + "/empty/deep"));
  EXPECT_EQ(statOf(track + "/empty/deep").st_mtime, 1300000000);
  EXPECT_EQ(client.reply("mkdir x 8 0"), "ERR error in command");
  // A ".." at the start of the path is refused as well, although the message speaks of "/../";
  // below, the same holds for one at the end.
  EXPECT_EQ(client.reply("mkdir ../x 755 0"), "ERR file name contains /../");

  // The directory still contains "piece", so remove deletes a whole tree. Removing something that
  // does not exist also counts as success.
  EXPECT_EQ(client.reply("remove dir"), "OK file removed");
  EXPECT_FALSE(fileExists(track + "/dir"));
  EXPECT_EQ(client.reply("remove no/such/file"), "OK file removed");
  EXPECT_EQ(client.reply("remove a/.."), "ERR file name contains /../");
}

TEST_F(Uploads, APlaceholderNeedsRoomForItsHeader) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  const std::string name(30, 'n');
  // The header takes 7 + 2 + 1 + 30 + 2 = 42 characters for this name. A size of 49 is refused and
  // 50 is accepted, so a placeholder needs some room beyond the header itself.
  EXPECT_EQ(client.reply("putDummy d 49 644 0 " + name), "ERR error in command");
  EXPECT_EQ(client.reply("putDummy d 50 644 0 " + name), "OK dummy created");
  std::string dummy = readFile(sessionDir("alice-s1") + "/track001/d");
  std::string header = "///... 50 " + name + " *";
  ASSERT_EQ(dummy.size(), 50u);
  EXPECT_EQ(dummy.substr(0, header.size()), header);
  // The remaining 50 - 42 = 8 bytes are zero, which fills the file to its announced size.
  EXPECT_EQ(dummy.substr(header.size()), std::string(50 - header.size(), '\0'));
  // The name in the header is encoded as names sent back are.
  EXPECT_EQ(client.reply("putDummy e 100 644 0 a%20b"), "OK dummy created");
  // The prefix compared is 18 characters long: 7 for the start, 3 for "100", a space, 5 for the
  // encoded name and 2 for the end.
  EXPECT_EQ(readFile(sessionDir("alice-s1") + "/track001/e").substr(0, 18), "///... 100 a%20b *");
}

TEST_F(Uploads, ArgumentsAreDecodedByTheProtocolLevel) {
  addAccount(root_, "bob");
  startDaemon();
  CommandClient level4 = loggedIn("alice", 4);
  EXPECT_EQ(level4.reply("newSession s1"), "OK ");
  EXPECT_EQ(level4.reply("mkdir a%20b 755 0"), "OK directory created");
  EXPECT_TRUE(isDirectory(sessionDir("alice-s1") + "/track001/a b"));
  // Level 3 writes a space as a backslash and an underscore, where level 4 uses %20. Both users
  // can have a session s1 open because the owner is part of the directory name.
  CommandClient level3 = loggedIn("bob", 3);
  EXPECT_EQ(level3.reply("newSession s1"), "OK ");
  EXPECT_EQ(level3.reply("mkdir c\\_d 755 0"), "OK directory created");
  EXPECT_TRUE(isDirectory(sessionDir("bob-s1") + "/track001/c d"));
}

TEST_F(Uploads, TracksAndTheirInfoTexts) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  EXPECT_EQ(uploadReply(client, "putTrack iso 3", "iso"), "OK file stored");
  // "continue" appends to the track before it, and "inf" writes a text beside that track under the
  // same number. Neither starts a new track, so the raw data below becomes track002.
  EXPECT_EQ(uploadReply(client, "putTrack continue 2", "++"), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putTrack inf 5", "text\n"), "OK file stored");
  EXPECT_EQ(uploadReply(client, "putTrack raw 4", "data"), "OK file stored");
  std::string dir = sessionDir("alice-s1");
  EXPECT_EQ(readFile(dir + "/track001.iso"), "iso++");
  EXPECT_EQ(readFile(dir + "/track001.inf"), "text\n");
  EXPECT_EQ(readFile(dir + "/track002"), "data");
  EXPECT_EQ(uploadReply(client, "putFile f 1 644 0", "f"), "OK file stored");
  EXPECT_EQ(readFile(dir + "/track003/f"), "f") << "a file after another track starts a new data track";
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  // The uploads add up to 3 + 2 + 5 + 4 + 1 = 15 bytes, recorded as 1 KB. The three tracks are the
  // image, the raw track and the data track, and only the putFile upload counts as a file.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=1\nfiles=1\ntracks=3\n");
}

TEST_F(Sessions, BurnSessionNeedsAnOpenSession) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("burnSession"), "ERR no open session");
}

TEST_F(Sessions, GetSessionInfoNeedsItsId) {
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("getSessionInfo"), "ERR in command getSessionInfo");
  // An unknown id is not an error: it is reported as a session with zero files and tracks.
  EXPECT_EQ(client.command("getSessionInfo none"), (std::vector<std::string>{"HINT files 0", "HINT tracks 0", "OK "}));
  EXPECT_EQ(client.reply("newSession a b"), "ERR error in command");
}

}  // namespace
}  // namespace tav::e2e
