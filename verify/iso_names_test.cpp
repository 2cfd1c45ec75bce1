// The ISO 9660 names against the names the installed genisoimage writes:
// a tree of awkward names made into an image with each option set, read
// back as recorded.
#include "verify/iso_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"
#include "verify/iso_reader.h"

namespace tav::verify {
namespace {

// No two of these share a name in any form below, so genisoimage renames
// none of them.
const char* const kFiles[] = {
    "hello.txt",
    "README",
    "weird name+x.tar.gz",
    "doc.ps.gz",
    "lower.Case.Multi.dots",
    "a_very_long_file_name_that_exceeds_thirty_one_chars.extension",
    "short.averyveryveryveryveryverylongextension",
    "base_is_long_enough_to_matter_here_yes.extension_also_very_long_indeed",
    "abcdefghijklmnopqrstuvwxyz01234.x",
    "a.abcdefghijklmnopqrstuvwxyz012345",
    "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
    "noext.",
    ".hidden",
    "file~",
    "AB.C~",
    "....",
    "\xc3\xbcmlaut.txt",
    "a-b#c~d.txt",
    "S.TAR.GZ",
};
// isoName gets told that these are directories, since a directory record carries no version. The
// two long names, 42 and 46 characters, go beyond both the 31 and the 37 character limits, so the
// cut shows under either.
const char* const kDirectories[] = {"sub.dir", "dir.with.many.dots.and.more.than.thirtyone", "d~ir", ".hiddendir",
                                    "a_very_long_directory_name_that_goes_on_and_on"};

// The constructor builds the tree, recorded() has genisoimage turn it into an image, and the test
// compares the names read back with those isoName predicts. The parameter is one option string
// whose words go both to genisoimage and to isoNameRules, so the two sides cannot drift apart.
class IsoNamesTest : public ::testing::TestWithParam<const char*> {
 protected:
  IsoNamesTest() {
    for (const char* name : kFiles) test::writeFile(tree_ + "/" + name, name);
    for (const char* name : kDirectories) test::makeDirectories(tree_ + "/" + name);
  }

  // Runs of blanks yield no empty words, and an empty string yields no words at all, which is the
  // case of mkisofs without options. After the last word find gives npos, which min turns into the
  // end of the text.
  static std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
      size_t end = std::min(text.find(' ', at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end;
    }
    return out;
  }

  // The names genisoimage recorded in the image's root.
  std::set<std::string> recorded(const std::vector<std::string>& options) {
    // The image lies beside the tree, not in it, so genisoimage does not meet its own output while
    // it collects files.
    std::string image = dir_ / "names.iso";
    std::vector<std::string> args = {"genisoimage", "-quiet", "-o", image};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(tree_);
    test::CapturedRun made = test::runCaptured(args);
    EXPECT_EQ(made.status, 0) << made.err;
    DescriptorSource disc(::open(image.c_str(), O_RDONLY | O_CLOEXEC), 0);
    IsoReader reader(disc, 0);
    // With Rock Ridge or Joliet the reader would take another path, and under Joliet recordName
    // would hold the Joliet name instead of the one under test.
    EXPECT_TRUE(reader.plainNames());
    std::set<std::string> names;
    // The name field would not do here: it has lost the version and a final ".", which are just
    // what -N and -d change.
    for (const IsoEntry& entry : reader.list(reader.root())) names.insert(entry.recordName);
    return names;
  }

  test::TempDir dir_{"tav-iso-names"};
  std::string tree_ = dir_ / "tree";
};

TEST_P(IsoNamesTest, EveryNameIsTheOneGenisoimageRecords) {
  std::vector<std::string> options = words(GetParam());
  IsoNameRules rules = isoNameRules(options);
  std::set<std::string> expected;
  for (const char* name : kFiles) expected.insert(isoName(name, false, rules));
  for (const char* name : kDirectories) expected.insert(isoName(name, true, rules));
  EXPECT_EQ(recorded(options), expected) << GetParam();
}

// The server always adds -l; the rest are what an administrator may put
// into mkisofsArgs.
INSTANTIATE_TEST_SUITE_P(OptionSets, IsoNamesTest,
                         ::testing::Values("", "-l", "-l -d", "-l -N", "-l -d -N", "-iso-level 2", "-iso-level 3 -l",
                                           "-iso-level 4", "-l -allow-lowercase", "-l -allow-multidot",
                                           "-l -relaxed-filenames", "-l -no-iso-translate", "-l -L",
                                           "-max-iso9660-filenames", "-U",
                                           "-l -allow-lowercase -relaxed-filenames -d",
                                           "-disable-deep-relocation -l"));

// HELLO_WORLD has eleven characters, so it stays whole only because the last word, the long form
// of -l, lifts the 8.3 limit; the words before it must leave the rules alone.
TEST(IsoNameRulesTest, OtherWordsChangeNothing) {
  IsoNameRules rules = isoNameRules({"-disable-deep-relocation", "-volid", "x", "-full-iso9660-filenames"});
  EXPECT_EQ(isoName("Hello World.txt", false, rules), "HELLO_WORLD.TXT;1");
  EXPECT_EQ(isoName("My Folder", true, rules), "MY_FOLDER");
}

}  // namespace
}  // namespace tav::verify
