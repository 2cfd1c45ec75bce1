// The comparison on ISO images that genisoimage made from a session tree,
// read as a disc from an image file.
#include "verify/comparison.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/exception.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav::verify {
namespace {

using test::writeFile;

// Each test gets a fresh tree of three regular files and one symbolic link, makes an image of it
// with genisoimage, and may then change the tree so that it no longer matches the image.
class ComparisonTest : public ::testing::Test {
 protected:
  ComparisonTest() {
    test::makeDirectories(tree_ + "/sub dir/deeper");
    writeFile(tree_ + "/readme.txt", "hello\n");
    writeFile(tree_ + "/A file with a rather long Name.text", std::string(5000, 'x'));
    // The size of 3145805 bytes gives 48 full chunks and a last one of 77 bytes, so the partial
    // sector at the end is tested too. The pattern repeats every 251 bytes, which does not divide
    // 2048, so neighbouring sectors differ and a read one sector off would show.
    std::string big;
    for (int i = 0; i < 3 * 1024 * 1024 + 77; ++i) big += static_cast<char>(i * 7 % 251);
    writeFile(tree_ + "/sub dir/deeper/big.bin", big);
    ::symlink("../readme.txt", (tree_ + "/sub dir/link").c_str());
  }

  // An image of the tree, its file system starting at `at` sectors into
  // the file (the -C offset of a later session).
  std::string makeImage(const std::vector<std::string>& options, long at = 0) {
    std::string image = dir_ / "disc.img";
    std::vector<std::string> args = {"genisoimage", "-quiet", "-o", dir_ / "part.img"};
    // Tells genisoimage where the session will lie, so that the sector numbers inside the file
    // system count from the start of the disc and not of part.img.
    if (at > 0) args.insert(args.end(), {"-C", "0," + std::to_string(at)});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(tree_);
    test::CapturedRun made = test::runCaptured(args);
    EXPECT_EQ(made.status, 0) << made.err;
    std::string part = test::readFile(dir_ / "part.img");
    // Zeros stand for the sectors before the session: 5000 sectors are 10240000 bytes.
    writeFile(image, std::string(static_cast<size_t>(at * kSectorSize), '\0') + part);
    return image;
  }

  struct Result {
    int differences = 0;
    std::vector<std::string> lines;
  };
  // Runs one comparison and keeps every line it prints. An empty path means the tree; with track
  // set, the path is read as a track file.
  Result compare(const std::string& image, long sessionStart, bool track = false, const std::string& path = {},
                 const IsoNameRules& rules = {}) {
    // The source owns the descriptor and closes it when this call ends.
    DescriptorSource disc(::open(image.c_str(), O_RDONLY | O_CLOEXEC), sessionStart);
    Result result;
    ComparisonOutput output;
    output.line = [&](const std::string& line) { result.lines.push_back(line); };
    Comparison comparison(disc, output, rules);
    std::string local = path.empty() ? tree_ : path;
    result.differences = track ? comparison.trackFile(local) : comparison.directory(local);
    return result;
  }

  // Leaves out the progress lines, which come between the errors and would upset an exact
  // comparison.
  static std::vector<std::string> errors(const Result& result) {
    std::vector<std::string> found;
    for (const std::string& line : result.lines)
      if (line.rfind("error: ", 0) == 0) found.push_back(line);
    return found;
  }

  test::TempDir dir_{"tav-verify"};
  // Built from dir_, so it has to be declared after it.
  std::string tree_ = dir_ / "track001";
};

TEST_F(ComparisonTest, ARockRidgeDiscOfTheTreeMatchesAndReportsProgress) {
  Result result = compare(makeImage({"-R"}), 0);
  EXPECT_EQ(result.differences, 0) << ::testing::PrintToString(result.lines);
  EXPECT_TRUE(errors(result).empty());
  ASSERT_FALSE(result.lines.empty());
  // Upper case sorts first, so the file of 5000 bytes is the first one compared and prints the
  // first line.
  EXPECT_EQ(result.lines.front(), "0 MB, 1");
  EXPECT_EQ(result.lines.back(), "3 MB, 3") << "three files, the link compared as a link";
}

TEST_F(ComparisonTest, AJolietDiscMatchesByItsLongNames) {
  ::unlink((tree_ + "/sub dir/link").c_str());
  // The link is removed first: without Rock Ridge or -f genisoimage leaves links out, and it would
  // be reported as missing.
  Result result = compare(makeImage({"-J"}), 0);
  EXPECT_EQ(result.differences, 0) << ::testing::PrintToString(result.lines);
}

// Joliet keeps 64 characters of a name (103 with -joliet-long).
TEST_F(ComparisonTest, AJolietNameIsFoundCutToItsLength) {
  ::unlink((tree_ + "/sub dir/link").c_str());
  // The name has 76 characters in 77 bytes. With -J it is cut to 64 letters; with -joliet-long it
  // fits whole.
  writeFile(tree_ + "/" + std::string(70, 'a') + "\xc3\xa4.text", "long\n");
  for (std::vector<std::string> options : {std::vector<std::string>{"-J"}, {"-J", "-joliet-long"}}) {
    Result result = compare(makeImage(options), 0, false, {}, isoNameRules(options));
    EXPECT_EQ(result.differences, 0) << ::testing::PrintToString(options) << ::testing::PrintToString(result.lines);
    EXPECT_EQ(result.lines.back(), "3 MB, 4");
  }
}

// Without Rock Ridge and Joliet each file is found under the ISO 9660 name
// mkisofs gave it with the options of the run (the server always follows
// links and allows long names).
TEST_F(ComparisonTest, APlainIsoDiscMatchesByTheNamesTheOptionsGave) {
  // The sets cover long names, names without added period and version, lower case with relaxed
  // characters, 8.3 names, and names taken over unchanged at level 4. All pass -f, so the link's
  // contents are on the disc.
  for (std::vector<std::string> options :
       {std::vector<std::string>{"-f", "-l"}, {"-f", "-l", "-d", "-N"}, {"-f", "-l", "-allow-lowercase", "-relaxed-filenames"},
        {"-f"}, {"-f", "-iso-level", "4"}}) {
    Result result = compare(makeImage(options), 0, false, {}, isoNameRules(options));
    EXPECT_EQ(result.differences, 0) << ::testing::PrintToString(options) << ::testing::PrintToString(result.lines);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), "3 MB, 4") << "the link is a file on such a disc";
  }
  std::string image = makeImage({"-f", "-l"});
  // Changed after the image was made, so the disc still holds the 6 bytes of the old text.
  writeFile(tree_ + "/readme.txt", "hello, changed\n");
  // Under -d "link" would be LINK;1, not the LINK.;1 of the disc.
  Result result = compare(image, 0, false, {}, isoNameRules({"-f", "-l", "-d"}));
  EXPECT_EQ(errors(result), (std::vector<std::string>{"error: readme.txt: 6 bytes on the disc, 15 in the session",
                                                      "error: sub dir/link: missing on the disc"}))
      << "the contents are compared, and names of other options are not found";
}

// Session names that give one ISO 9660 name get numbered names on the disc;
// each is still compared with its own file.
TEST_F(ComparisonTest, NamesThatCollideAreFoundUnderTheirNumberedNames) {
  // Together with readme.txt these all become README.TXT;1. Their sizes of 6, 23 and 8 bytes
  // differ, which lets DiscNames tell the numbered entries apart.
  writeFile(tree_ + "/Readme.txt", "another readme, longer\n");
  writeFile(tree_ + "/README.TXT", "a third\n");
  std::vector<std::string> options = {"-f", "-l"};
  Result result = compare(makeImage(options), 0, false, {}, isoNameRules(options));
  EXPECT_EQ(result.differences, 0) << ::testing::PrintToString(result.lines);
  EXPECT_EQ(result.lines.back(), "3 MB, 6");
}

TEST_F(ComparisonTest, EveryDifferenceIsOneErrorLine) {
  std::string image = makeImage({"-R"});
  std::string changed = test::readFile(tree_ + "/sub dir/deeper/big.bin");
  // Byte 5 of the chunk that starts at 2097152. The size stays the same, so only the comparison of
  // contents can find it.
  changed[2 * 1024 * 1024 + 5] ^= 1;
  writeFile(tree_ + "/sub dir/deeper/big.bin", changed);
  writeFile(tree_ + "/readme.txt", "hello, longer\n");
  writeFile(tree_ + "/new.txt", "not on the disc");
  Result result = compare(image, 0);
  EXPECT_EQ(result.differences, 3);
  // The errors come in the sorted order of the names, with paths relative to the tree.
  EXPECT_EQ(errors(result), (std::vector<std::string>{
                                "error: new.txt: missing on the disc",
                                "error: readme.txt: 6 bytes on the disc, 14 in the session",
                                "error: sub dir/deeper/big.bin: differs at byte 2097157",
                            }));
}

TEST_F(ComparisonTest, TheLastSessionIsReadAtItsStart) {
  std::string image = makeImage({"-R"}, 5000);
  EXPECT_EQ(compare(image, 5000).differences, 0);
  // From sector 0 the reader meets only the zeros put before the session.
  EXPECT_THROW(compare(image, 0), Exception) << "no file system at sector 16";
}

TEST_F(ComparisonTest, ATrackFileIsComparedByteForByte) {
  std::string image = makeImage({"-R"});
  std::string track = dir_ / "track002.iso";
  writeFile(track, test::readFile(image));
  EXPECT_EQ(compare(image, 0, true, track).differences, 0);
  std::string changed = test::readFile(image);
  // This byte lies in sector 19 of the first chunk. The error names the full path given to
  // trackFile, where a directory run gives relative ones.
  changed[40000] ^= 0x10;
  writeFile(track, changed);
  Result result = compare(image, 0, true, track);
  EXPECT_EQ(errors(result), std::vector<std::string>{"error: " + track + ": differs at byte 40000"});
}

TEST_F(ComparisonTest, APreparerIdIsReadFromTheVolumeDescriptor) {
  std::string image = makeImage({"-R", "-p", "Key: k1, alice's disc"}, 300);
  DescriptorSource disc(::open(image.c_str(), O_RDONLY | O_CLOEXEC), 300);
  // The volume descriptors begin 16 sectors after the session's start, hence 300 + 16.
  EXPECT_EQ(readVolumeDescriptor(disc, 316).preparerId, "Key: k1, alice's disc");
}

TEST_F(ComparisonTest, ACancelEndsTheComparison) {
  std::string image = makeImage({"-R"});
  DescriptorSource disc(::open(image.c_str(), O_RDONLY | O_CLOEXEC), 0);
  ComparisonOutput output;
  output.line = [](const std::string&) {};
  // The question is first asked after the first matching chunk, so the run ends there by an
  // exception and not by a count.
  output.cancelled = [] { return true; };
  Comparison comparison(disc, output);
  EXPECT_THROW(comparison.directory(tree_), Exception);
}

}  // namespace
}  // namespace tav::verify
