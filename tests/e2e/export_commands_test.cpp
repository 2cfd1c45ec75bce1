// The export directory as a client sees it: listings with encoded names and
// tree sizes, files and tracks linked from it into a session, the client
// program's own file found in the built-in directories, and the MD5 listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/store_test_util.h"

namespace tav::e2e {
namespace {

// Each test lays out files and configuration first and then calls startDaemon() itself. Starting
// the daemon writes the configuration, so a line added later would not be in it.
class ExportDir : public SessionTest {
 protected:
  void SetUp() override { addAccount(root_, "alice"); }
  // The name is relative to the root's built-in export directory and is taken as raw bytes, not in
  // the encoded form that commands and replies use.
  std::string exported(const std::string& name) const { return root_.exportDir() + "/" + name; }

  // The HINT lines of a command, sorted (directory order is the file
  // system's), and its final reply last.
  std::vector<std::string> sortedReply(CommandClient& client, const std::string& line) {
    std::vector<std::string> lines = client.command(line);
    // command() returns at least one element, "" when no final reply came, so end() - 1 is valid
    // and the last element keeps its place.
    std::sort(lines.begin(), lines.end() - 1);
    return lines;
  }

  std::string md5Of(const std::string& path) {
    ProgramResult result = runProgram("/usr/bin/md5sum", {path}, root_);
    // md5sum prints the 32 hex digits first and the path after them.
    return result.output.substr(0, 32);
  }
};

TEST_F(ExportDir, ListShowsEncodedNamesAndSizes) {
  // C3 A9 is the UTF-8 form of U+00E9, so the listing shows one character, %u00E9. The lone byte
  // E9 in the next name is not valid UTF-8 and comes back as the byte itself, %E9.
  writeFile(exported("d/caf\xC3\xA9"), "12");
  writeFile(exported("d/x\xE9"), "");
  writeFile(exported("d/100%"), "123");
  writeFile(exported("d/two words"), "1");
  writeFile(exported("d/sub/inner"), "");
  startDaemon();
  CommandClient client = enteredClient(4);
  // A directory's own size depends on the file system, so it is read here instead of being written
  // as a constant.
  std::string dirSize = std::to_string(statOf(exported("d/sub")).st_size);
  // The expected lines stand in sorted order: "HINT d" before "HINT f", then by size, as each file
  // has a different one.
  EXPECT_EQ(sortedReply(client, "list d"), (std::vector<std::string>{
                                               "HINT d " + dirSize + " sub",
                                               "HINT f 0 x%E9",
                                               "HINT f 1 two%20words",
                                               "HINT f 2 caf%u00E9",
                                               "HINT f 3 100%25",
                                               "OK list done",
                                           }));
  // The argument is decoded before the lookup: 100%25 finds the file "100%", so the complaint is
  // about its kind and not that it is missing.
  EXPECT_EQ(client.reply("list d/100%25"), "ERR not a directory");
  EXPECT_EQ(client.reply("list d/../.."), "ERR file name contains /../");
}

TEST_F(ExportDir, StatGivesTheTreeSizeOfADirectory) {
  writeFile(exported("t/one"), "1");
  // 1025 bytes is one more than 1 KB and counts as 2. Rounding is per file: the three files hold
  // 3074 bytes, which rounded up as a whole would give 4 KB, not 5.
  writeFile(exported("t/kb"), std::string(1025, 'k'));
  writeFile(exported("t/sub/two"), std::string(2048, 't'));
  writeFile(exported("file.txt"), "hello");
  startDaemon();
  CommandClient client = enteredClient(4);
  std::string dirSize = std::to_string(statOf(exported("t")).st_size);
  // Three files of 1 + 2 + 2 KB: the count, then 1000000000 + the KB.
  EXPECT_EQ(client.command("stat t"), (std::vector<std::string>{"HINT d " + dirSize + " treeSizeKB 31000000005", "OK "}));
  // A plain file has its size in bytes only, without the treeSizeKB part.
  EXPECT_EQ(client.command("stat file.txt"), (std::vector<std::string>{"HINT f 5", "OK "}));
  EXPECT_EQ(client.reply("stat missing"), "ERR does not exist");
}

TEST_F(ExportDir, LinkedFilesAreLinksAndNothingIsStoredThroughThem) {
  writeFile(exported("ext/inside"), "inside");
  writeFile(exported("single"), "single");
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("linkFile ext ext"), "ERR no open session");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  // No mkdir comes before this, so linkFile itself has to create the directory "mine" in the
  // track.
  EXPECT_EQ(client.reply("linkFile ext mine/ext"), "OK file linked");
  EXPECT_EQ(client.reply("linkFile single single"), "OK file linked");
  std::string track = sessionDir("alice-s1") + "/track001";
  EXPECT_EQ(linkTarget(track + "/mine/ext"), exported("ext"));
  EXPECT_EQ(linkTarget(track + "/single"), exported("single"));

  // The four body bytes spell a command. If the refused upload left them unread, they would run
  // into the next line and the noop below would not get its own "OK ".
  EXPECT_EQ(uploadReply(client, "putFile mine/ext/x 4 644 0", "quit"), "ERR file name contains link");
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(client.reply("mkdir mine/ext/d 755 0"), "ERR file name contains link");
  EXPECT_EQ(client.reply("remove mine/ext/inside"), "ERR file name contains link");
  // Here the link is the last part of the name, not a directory on the way. Writing through it
  // would overwrite the exported file, which the two checks below show unchanged.
  EXPECT_EQ(uploadReply(client, "putFile single 4 644 0", "over"), "ERR file name contains link");
  EXPECT_EQ(directoryNames(exported("ext")), std::vector<std::string>{"inside"});
  EXPECT_EQ(readFile(exported("single")), "single");

  EXPECT_EQ(client.reply("linkFile missing m"), "ERR The file missing does not exist on the server");
  // Both arguments are checked for "..": first the name in the session, then the name in the
  // export directory.
  EXPECT_EQ(client.reply("linkFile ext ../x"), "ERR file name contains /../");
  EXPECT_EQ(client.reply("linkFile ../ext x"), "ERR file name contains /../");
}

TEST_F(ExportDir, TheClientProgramsFileIsFoundInTheBuiltInDirectories) {
  // The configured export directory is another one; the built-in one is
  // the root's, the built-in bin directory the stand-in folder.
  std::string configured = root_.path() + "/configured-export";
  writeFile(configured + "/keep", "");
  root_.addConfig("exportDir " + configured);
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  std::string track = sessionDir("alice-s1") + "/track001";
  // With the file in none of the places, the error names the last one tried, the bin folder. The
  // other name in lib gets no such fallback, so its error repeats the argument.
  EXPECT_EQ(client.reply("linkFile lib/RA5Duvado.rez a"),
            "ERR The file " + root_.standInDir() + "/RA5Duvado.rez does not exist on the server");
  EXPECT_EQ(client.reply("linkFile lib/other.rez a"), "ERR The file lib/other.rez does not exist on the server");

  // The file is now added place by place, from the last one searched to the first. Each new link
  // must point to the newest copy, which proves the order: configured directory, built-in export
  // directory, bin folder.
  writeFile(root_.standInDir() + "/RA5Duvado.rez", "bin");
  EXPECT_EQ(client.reply("linkFile lib/RA5Duvado.rez fromBin"), "OK file linked");
  EXPECT_EQ(linkTarget(track + "/fromBin"), root_.standInDir() + "/RA5Duvado.rez");

  writeFile(exported("lib/RA5Duvado.rez"), "export");
  EXPECT_EQ(client.reply("linkFile lib/RA5Duvado.rez fromExport"), "OK file linked");
  EXPECT_EQ(linkTarget(track + "/fromExport"), exported("lib/RA5Duvado.rez"));

  writeFile(configured + "/lib/RA5Duvado.rez", "configured");
  EXPECT_EQ(client.reply("linkFile lib/RA5Duvado.rez fromConfigured"), "OK file linked");
  EXPECT_EQ(linkTarget(track + "/fromConfigured"), configured + "/lib/RA5Duvado.rez");
}

// The connection's thread holds no writer: the numbered lines go out
// without a writer tag, also at protocol level 5.
TEST_F(ExportDir, TheMD5ListingSendsNumberedLinesPerFile) {
  // The 711 lines of this file add up to its 1536 KB as 1024 + 512. The five bytes of the other
  // file round down to 0 KB.
  std::string big(1536 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeFile(exported("tree/big"), big);
  writeFile(exported("tree/sub/caf\xC3\xA9"), "small");
  startDaemon();
  CommandClient client = loggedIn("alice", 5);
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  // The leading slash of "/shown" is dropped: the link lies directly in the track and the listed
  // names begin with "shown/".
  std::vector<std::string> lines = client.command("linkFile tree /shown md5");
  std::vector<std::string> bigLines = {"711 1024 KB", "711 512 KB", "710 " + md5Of(exported("tree/big")) + "  shown/big"};
  std::vector<std::string> smallLines = {"711 0 KB", "710 " + md5Of(exported("tree/sub/caf\xC3\xA9")) + "  shown/sub/caf%u00E9"};
  // Directory order is not fixed, so either file may come first. The lines of one file must stay
  // together and in order, which is why both sequences are built whole instead of sorting the
  // reply.
  std::vector<std::string> bigFirst = bigLines;
  bigFirst.insert(bigFirst.end(), smallLines.begin(), smallLines.end());
  bigFirst.push_back("OK file linked");
  std::vector<std::string> smallFirst = smallLines;
  smallFirst.insert(smallFirst.end(), bigLines.begin(), bigLines.end());
  smallFirst.push_back("OK file linked");
  EXPECT_TRUE(lines == bigFirst || lines == smallFirst) << ::testing::PrintToString(lines);
  EXPECT_TRUE(isLink(sessionDir("alice-s1") + "/track001/shown"));
  EXPECT_EQ(client.reply("linkFile tree/big b md5x"), "OK file linked") << "only the word md5 asks for it";
}

TEST_F(ExportDir, LinkTrackMakesATrackOfAServerFile) {
  writeFile(exported("image.iso"), "ISO image");
  startDaemon();
  CommandClient client = loggedIn("alice");
  EXPECT_EQ(client.reply("newSession s1"), "OK ");
  EXPECT_EQ(client.reply("linkTrack image.iso iso"), "OK track linked");
  // The second argument becomes the extension of the track's name, here track001.iso.
  EXPECT_EQ(linkTarget(sessionDir("alice-s1") + "/track001.iso"), exported("image.iso"));
  EXPECT_EQ(client.reply("linkTrack none.iso iso"), "ERR Track none.iso does not exist on the server");
  EXPECT_EQ(client.reply("linkTrack ../image.iso iso"), "ERR file name contains /../");
  EXPECT_EQ(client.reply("closeSession"), "OK ");
  // A linked track counts as a track but adds nothing to the size, and the two refused links above
  // leave the count at 1.
  EXPECT_EQ(infoFile("alice-s1"), "sizeInKBytes=0\nfiles=0\ntracks=1\n");
}

}  // namespace
}  // namespace tav::e2e
