/*
 * Checks the command line built for an mkisofs run, first as plain word lists and then by letting
 * the real genisoimage make images that isoinfo reads back. One fixture holds a complete job in a
 * temporary directory; a test changes a few of its fields and builds the command again. Building
 * is not a pure computation: when the session holds an isolinux folder it also puts a boot loader
 * in place on disk, so those tests build first and look at the files afterwards. The remaining
 * checks show that start-up files of the tool have no influence on the image.
 */
#include "engine/image/mkisofs_args.h"

#include <fstream>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "process/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::TempDir;

constexpr time_t kJobStart = 1766280000;  // 2025-12-21 around 01:20 UTC
// Lies 90 seconds after the start so that a mix-up shows: the publisher text carries the job's
// start, while an empty volume ID is filled from the current time.
constexpr time_t kNow = kJobStart + 90;

class MkisofsArgsTest : public ::testing::Test {
 protected:
  // Some values are irregular: the extra arguments have a leading blank and a trailing tab, which
  // must not become part of a word, and the default files folder ends in a slash that the command
  // drops. The first boot loader path is never created, so the search has to go on to the second,
  // which exists only in IsolinuxTest.
  MkisofsArgsTest() {
    job_.settings.mkisofsArgs = " -disable-deep-relocation\t";
    job_.settings.organization = "ACME";
    job_.settings.defaultFilesDir = dir_ / "default_files/";
    job_.settings.isolinuxBootLoaders = {dir_ / "missing/isolinux.bin", dir_ / "system/isolinux.bin"};
    job_.options.volumeID = "vol";
    job_.dataDirectory = dir_ / "track001";
    job_.deviceArgument = "0,0,0";
    job_.imageFile = dir_ / "cdimage0.iso";
    job_.ownerId = "alice";
    job_.jobStart = kJobStart;
    job_.now = kNow;
    job_.serverIdentity = "TAVserver Pro 1.0.0";
    job_.jobLabel = [](std::string_view text) { return "Key: k, " + std::string(text); };
    std::filesystem::create_directories(job_.dataDirectory);
    std::filesystem::create_directories(dir_ / "default_files");
  }

  // Builds the command afresh on each call, so a change to job_ takes effect at once, and the work
  // on the boot files is repeated as well.
  std::vector<std::string> args() { return mkisofsCommand(job_).args; }

  // The words that follow `option`, as many as asked for; empty when it is missing.
  std::vector<std::string> after(const std::string& option, size_t count = 1) {
    std::vector<std::string> all = args();
    auto at = std::find(all.begin(), all.end(), option);
    // The option itself takes one place, so count + 1 words must remain. With the option at index
    // 10 of 12 words, one following word can be had, but asking for two gives 2 <= 2 and an empty
    // result, just like a missing option.
    if (at == all.end() || all.end() - at <= static_cast<long>(count)) return {};
    return std::vector<std::string>(at + 1, at + 1 + static_cast<long>(count));
  }

  // The real genisoimage makes the job's image; `messages` gets its lines.
  void makeImage(std::string& messages) {
    Process mkisofs("/usr/bin/genisoimage");
    startMkisofs(mkisofs, job_, mkisofsCommand(job_));
    while (std::optional<std::string_view> line = mkisofs.readLine(120)) messages.append(*line).push_back('\n');
    // The output is read to its end before the result is collected. A failing ASSERT leaves only
    // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; it also demands a void
    // return type, which is why the messages go out through a reference.
    ASSERT_EQ(mkisofs.getResult(), 0) << messages;
  }

  // Compares whole words: "-b" is not found in "-boot-info-table".
  bool has(const std::string& word) {
    std::vector<std::string> all = args();
    return std::find(all.begin(), all.end(), word) != all.end();
  }

  TempDir dir_;
  MkisofsJob job_;
};

TEST_F(MkisofsArgsTest, WordsInTheirOrder) {
  job_.options.Joliet = true;
  job_.options.RockRidge = true;
  job_.options.HFS = false;
  MkisofsCommand command = mkisofsCommand(job_);
  // The order is part of the check: the configured arguments come first, and the folders to put on
  // the disc come last, with "." for the directory the tool runs in.
  std::vector<std::string> expected = {"-disable-deep-relocation", "-joliet", "-follow-links",
                                       "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui",
                                       "-volid", "vol", "-preparer", "Key: k, TAVserver Pro 1.0.0",
                                       "-publisher", dateTime(kJobStart) + ", User: alice, Org: ACME",
                                       dir_ / "default_files", "."};
  EXPECT_EQ(command.args, expected);
  // The output kind is left at its default here. Without -o the image goes to standard output, so
  // the messages need a pipe of their own or they would end up between the image bytes.
  EXPECT_TRUE(command.separateErrorOutput);
  EXPECT_EQ(command.volumeID, "vol");
}

TEST_F(MkisofsArgsTest, HfsWithoutJolietAndRockRidgeAndNoDefaultFiles) {
  job_.options.HFS = true;
  job_.options.Joliet = false;
  job_.options.RockRidge = false;
  // A default files folder that does not exist is left out of the command; passed on, it would be
  // a path the tool cannot find.
  job_.settings.defaultFilesDir = dir_ / "none";
  // Without a label function the preparer is the bare server identity.
  job_.jobLabel = nullptr;
  std::vector<std::string> all = args();
  std::vector<std::string> head(all.begin(), all.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"-disable-deep-relocation", "-hfs", "-follow-links",
                                            "-full-iso9660-filenames", "-verbose", "-gui"}));
  EXPECT_EQ(after("-preparer"), std::vector<std::string>{"TAVserver Pro 1.0.0"});
  EXPECT_EQ(all.back(), ".");
  // The publisher text directly before "." shows that neither session options nor a default files
  // folder slipped in between.
  EXPECT_EQ(all[all.size() - 2], dateTime(kJobStart) + ", User: alice, Org: ACME");
}

TEST_F(MkisofsArgsTest, WhatTheRunIsFor) {
  job_.output = MkisofsOutput::kMeasure;
  MkisofsCommand measure = mkisofsCommand(job_);
  // The measuring option goes even before the configured arguments.
  EXPECT_EQ(measure.args.front(), "-print-size");
  // No image is streamed in this run, so messages and output can share one pipe.
  EXPECT_FALSE(measure.separateErrorOutput);
  EXPECT_FALSE(has("-o"));

  job_.output = MkisofsOutput::kImageFile;
  // Asking for three words also fixes the place of -o: behind -gui and before -volid.
  EXPECT_EQ(after("-gui", 3), (std::vector<std::string>{"-o", dir_ / "cdimage0.iso", "-volid"}));
  EXPECT_FALSE(mkisofsCommand(job_).separateErrorOutput);

  job_.output = MkisofsOutput::kStream;
  EXPECT_FALSE(has("-o"));
  EXPECT_FALSE(has("-print-size"));
}

// Two values come out of one volume ID: the full text, returned in command.volumeID, and the word
// after -volid, which is cut to 32 bytes. With HFS a ":" becomes "_" in both; without it the colon
// stays.
TEST_F(MkisofsArgsTest, VolumeIds) {
  struct Case {
    std::string given;
    bool hfs;
    std::string option;  // what the job option keeps
    std::string passed;
  };
  std::string forty(40, 'x');
  // 31 letters and a two-byte character make 33 bytes. A plain cut at 32 would leave half a
  // character, so the whole character goes and 31 bytes are passed.
  std::string accents = std::string(31, 'a') + "\xC3\xA9";  // the cut falls inside the last character
  const Case cases[] = {
      {"a:b", true, "a_b", "a_b"},
      {"a:b", false, "a:b", "a:b"},
      {forty, false, forty, forty.substr(0, 32)},
      {"", false, now(kNow), now(kNow)},
      {"", true, "", ""},  // the time with its ":" replaced, checked below
      {accents, false, accents, std::string(31, 'a')},
  };
  for (const Case& c : cases) {
    job_.options.volumeID = c.given;
    job_.options.HFS = c.hfs;
    MkisofsCommand command = mkisofsCommand(job_);
    std::string expectedOption = c.option, expectedPassed = c.passed;
    // The table cannot hold this value, so it is worked out here. Kept and passed texts are equal
    // because the time fits into 32 bytes.
    if (c.given.empty() && c.hfs) {
      expectedOption = now(kNow);
      std::replace(expectedOption.begin(), expectedOption.end(), ':', '_');
      expectedPassed = expectedOption;
    }
    EXPECT_EQ(command.volumeID, expectedOption) << c.given;
    EXPECT_EQ(after("-volid"), std::vector<std::string>{expectedPassed}) << c.given;
  }
}

TEST_F(MkisofsArgsTest, PublisherAndPreparerAreCutTo128) {
  job_.ownerId = std::string(200, 'o');
  job_.serverIdentity = std::string(200, 'p');
  // With a 200-byte owner the cut falls inside the name, so the organization behind it disappears
  // altogether.
  std::string publisher = (dateTime(kJobStart) + ", User: " + job_.ownerId).substr(0, 128);
  EXPECT_EQ(after("-publisher"), std::vector<std::string>{publisher});
  // The label counts towards the limit: "Key: k, " takes 8 bytes, which leaves 120 of the 200
  // letters.
  EXPECT_EQ(after("-preparer"), std::vector<std::string>{("Key: k, " + job_.serverIdentity).substr(0, 128)});
}

TEST_F(MkisofsArgsTest, FurtherSessionOnACdR) {
  job_.medium.lastSessionStart = 0;
  job_.medium.nextSessionStart = 12345;
  // -C names the start of the last session and the start of the next one, and -M the device from
  // which the earlier contents are merged. Both stand between the publisher and the folders.
  EXPECT_EQ(after("-publisher", 6), (std::vector<std::string>{dateTime(kJobStart) + ", User: alice, Org: ACME", "-C",
                                                              "0,12345", "-M", "0,0,0", dir_ / "default_files"}));
  // Either flag alone drops the merge but keeps the -C addresses, as the new session still has to
  // be laid out for its place on the disc. The flag is reset at the end of each round so that the
  // second one is tested by itself.
  for (bool MkisofsOptions::*flag : {&MkisofsOptions::hideContents, &MkisofsOptions::blankTOC}) {
    job_.options.*flag = true;
    EXPECT_EQ(after("-C"), std::vector<std::string>{"0,12345"});
    EXPECT_FALSE(has("-M"));
    job_.options.*flag = false;
  }
  // The session figures are still set, so the medium type alone must suppress -C here. Below it is
  // the other way round: a CD type, but a next start of 0.
  job_.medium.mediumType = "DVD+R";
  EXPECT_FALSE(has("-C"));
  job_.medium.mediumType = "CD-RW";
  job_.medium.nextSessionStart = 0;
  EXPECT_FALSE(has("-C"));
}

// The same MediumState is changed step by step, so each expectation builds on the lines before it.
// One known figure is not enough: with last start 0 and the next start unknown, a reading is still
// needed.
TEST_F(MkisofsArgsTest, SessionFiguresAreReadFirstOnlyWhenUnknownOnACdRNotKnownBlank) {
  MediumState medium;
  EXPECT_TRUE(mkisofsNeedsSessionFigures(medium));
  medium.blank = 1;
  EXPECT_FALSE(mkisofsNeedsSessionFigures(medium));
  medium.blank = 0;
  medium.lastSessionStart = 0;
  EXPECT_TRUE(mkisofsNeedsSessionFigures(medium));
  medium.nextSessionStart = 13044;
  EXPECT_FALSE(mkisofsNeedsSessionFigures(medium));
  // The next start is made unknown again, so that the negative answer can come only from the
  // medium type.
  medium.nextSessionStart = -1;
  medium.mediumType = "DVD-R";
  EXPECT_FALSE(mkisofsNeedsSessionFigures(medium));
}

TEST_F(MkisofsArgsTest, BootImageEmulationBySizeAndItsCatalog) {
  struct Case {
    std::string name;
    off_t size;  // -1: no such file
    std::vector<std::string> expected;
  };
  // The floppy sizes 1474560 and 2949120 get no emulation word, since floppy emulation is the
  // tool's default; the next word is then already -joliet. 12 MB gives a hard disk, while 2048
  // bytes or a missing file gives no emulation. The catalog stands beside the boot image, and for
  // an image at the top it is plain "boot.cat" without a folder.
  const Case cases[] = {
      {"boot.img", 1474560, {"-eltorito-boot", "boot.img", "-eltorito-catalog", "boot.cat", "-joliet"}},
      {"isolinux/boot.img", 12 * 1024 * 1024,
       {"-eltorito-boot", "isolinux/boot.img", "-eltorito-catalog", "isolinux/boot.cat", "-hard-disk-boot"}},
      {"b/boot.img", 2048, {"-eltorito-boot", "b/boot.img", "-eltorito-catalog", "b/boot.cat", "-no-emul-boot"}},
      {"gone.img", -1, {"-eltorito-boot", "gone.img", "-eltorito-catalog", "boot.cat", "-no-emul-boot"}},
      {"/abs.img", 2949120, {"-eltorito-boot", "/abs.img", "-eltorito-catalog", "boot.cat", "-joliet"}},
  };
  for (const Case& c : cases) {
    job_.options.bootImage = c.name;
    if (c.size >= 0) {
      std::string path = job_.dataDirectory + "/" + c.name;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream(path).close();
      // Setting the length of an empty file gives the 12 MB case its size without writing that
      // many bytes.
      std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));
    }
    EXPECT_EQ(after("-disable-deep-relocation", c.expected.size()), c.expected) << c.name;
  }
}

// The real genisoimage takes the catalog of a boot image at the top.
TEST_F(MkisofsArgsTest, ABootImageAtTheTopMakesABootableImage) {
  dir_.write("track001/boot.img", std::string(2048, 'b'));
  job_.options.bootImage = "boot.img";
  job_.output = MkisofsOutput::kImageFile;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(makeImage(messages));
  // The boot record is looked up in the finished image, which proves that the tool accepted the
  // catalog path and did not merely receive it.
  std::string descriptor = test::runCaptured({"/usr/bin/isoinfo", "-d", "-i", job_.imageFile}).out;
  EXPECT_NE(descriptor.find("El Torito VD version 1 found"), std::string::npos) << descriptor;
}

// Adds the system loader at the second configured path. The base constructor has run by then, so
// dir_ is ready for use.
class IsolinuxTest : public MkisofsArgsTest {
 protected:
  IsolinuxTest() { dir_.write("system/isolinux.bin", "the system's loader"); }

  // Eight words, the number the tests ask after() for. The prefix is "" or "boot/", and the paths
  // are relative to the top of the disc. The load size 4 counts 512-byte sectors, 2048 bytes in
  // total.
  std::vector<std::string> bootWords(const std::string& prefix) {
    return {"-b", prefix + "isolinux/isolinux.bin", "-c", prefix + "isolinux/boot.cat", "-no-emul-boot",
            "-boot-load-size", "4", "-boot-info-table"};
  }
  std::string loader(const std::string& prefix) { return job_.dataDirectory + "/" + prefix + "isolinux/isolinux.bin"; }
};

TEST_F(IsolinuxTest, TheSystemLoaderIsCopiedIntoABootFolder) {
  dir_.write("track001/boot/isolinux/isolinux.cfg", "default linux\n");
  // Building the command is what copies the loader, so this has to come before the file is read.
  EXPECT_EQ(after("-disable-deep-relocation", 8), bootWords("boot/"));
  EXPECT_EQ(test::readFile(loader("boot/")), "the system's loader");
  struct stat st;
  ASSERT_EQ(::lstat(loader("boot/").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IsolinuxTest, TheSessionsOwnLoaderIsKeptAndMadeWritable) {
  dir_.write("track001/isolinux/isolinux.cfg", "default linux\n");
  std::string own = dir_.write("track001/isolinux/isolinux.bin", "uploaded loader");
  ::chmod(own.c_str(), 0400);
  EXPECT_EQ(after("-disable-deep-relocation", 8), bootWords(""));
  // A regular file with a single name counts as the session's own, so the system's loader is not
  // copied over it.
  EXPECT_EQ(test::readFile(own), "uploaded loader");
  struct stat st;
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IsolinuxTest, ALinkedLoaderIsReplacedAndItsTargetUntouched) {
  dir_.write("track001/isolinux/isolinux.cfg", "default linux\n");
  std::string outside = dir_.write("outside/secret", "not the spool's");
  ::chmod(outside.c_str(), 0600);
  std::filesystem::create_symlink(outside, loader(""));
  // The link itself is removed and a new file created under its name. Writing or changing the mode
  // through the link would reach the file outside, whose text and 0600 mode are compared below.
  EXPECT_EQ(after("-disable-deep-relocation", 8), bootWords(""));
  EXPECT_EQ(test::readFile(outside), "not the spool's");
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // lstat looks at the name itself; stat would follow a surviving link and report a regular file
  // just the same.
  ASSERT_EQ(::lstat(loader("").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::readFile(loader("")), "the system's loader");
}

TEST_F(IsolinuxTest, ALinkedBootFolderIsRefused) {
  dir_.write("outside/isolinux/isolinux.cfg", "default linux\n");
  dir_.write("outside/isolinux/isolinux.bin", "outside loader");
  for (const char* link : {"isolinux", "boot"}) {
    // Both targets make the boot folder resolve to outside/isolinux, once through a link at the
    // folder itself and once through a link at its parent.
    std::string target = std::string(link) == "boot" ? dir_ / "outside" : dir_ / "outside/isolinux";
    std::string at = job_.dataDirectory + "/" + link;
    std::filesystem::create_symlink(target, at);
    try {
      mkisofsCommand(job_);
      ADD_FAILURE() << link;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "Boot folder " + at + " is a symbolic link");
    }
    // Removes the link and not its target. A leftover "isolinux" link would be met first in the
    // next round and give the wrong path in the message.
    std::filesystem::remove(at);
  }
  EXPECT_EQ(test::readFile(dir_ / "outside/isolinux/isolinux.bin"), "outside loader");

  // A linked folder that would not boot is only data.
  dir_.write("elsewhere/isolinux/notes.txt", "no config\n");
  std::filesystem::create_symlink(dir_ / "elsewhere", job_.dataDirectory + "/boot");
  EXPECT_FALSE(has("-b"));
}

// The real genisoimage with Debian's boot loader: it writes its boot
// information table into the session's copy, never into the system's file.
TEST_F(IsolinuxTest, TheRealLoaderBootsAndTheSystemCopyStaysAsItWas) {
  const std::string system = "/usr/lib/ISOLINUX/isolinux.bin";
  std::string original = test::readFile(system);
  ASSERT_FALSE(original.empty()) << "the isolinux package is missing";
  // Puts back the built-in search list in place of the fixture's test paths, so that the installed
  // loader is found.
  job_.settings.isolinuxBootLoaders = MkisofsSettings().isolinuxBootLoaders;
  dir_.write("track001/isolinux/isolinux.cfg", "default linux\n");
  job_.output = MkisofsOutput::kImageFile;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(makeImage(messages));
  EXPECT_NE(messages.find("Size of boot image is 4 sectors -> No emulation"), std::string::npos) << messages;
  EXPECT_EQ(test::readFile(system), original);
  std::string copy = test::readFile(loader(""));
  // The table overwrites bytes inside the loader, so the size stays while the content changes.
  EXPECT_EQ(copy.size(), original.size());
  EXPECT_NE(copy, original);  // the boot information table
}

TEST_F(IsolinuxTest, NoBootOptionsWithoutConfigOrLoader) {
  std::filesystem::create_directories(job_.dataDirectory + "/isolinux");
  EXPECT_FALSE(has("-b"));
  dir_.write("track001/isolinux/isolinux.cfg", "default linux\n");
  job_.settings.isolinuxBootLoaders = {dir_ / "missing/isolinux.bin"};
  EXPECT_FALSE(has("-b"));
  // A failed search must not leave an empty or partial loader behind in the session.
  EXPECT_FALSE(std::filesystem::exists(loader("")));
}

TEST(MkisofsEnvironmentTest, StartupFilesPointAtDevNullOnce) {
  ::setenv("GENISOIMAGERC", "/tmp/evil", 1);
  // The variable is set before this call and removed right after it, so the list has to replace an
  // inherited value and other tests do not see the change.
  std::vector<std::string> environment = mkisofsEnvironment();
  ::unsetenv("GENISOIMAGERC");
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "GENISOIMAGERC=/dev/null"), 1);
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "MKISOFSRC=/dev/null"), 1);
  // Counting by prefix catches a second entry with another value, which the exact match above
  // would miss.
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& e) { return e.rfind("GENISOIMAGERC=", 0) == 0; }),
            1);
  // The rest of the environment has to survive; PATH stands for it.
  EXPECT_NE(std::find_if(environment.begin(), environment.end(),
                         [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }),
            environment.end());
}

// The real genisoimage, started as a job starts it in a session that holds
// an uploaded start-up file: the image carries the server's texts.
TEST_F(MkisofsArgsTest, AnUploadedStartupFileChangesNothing) {
  // The texts of the command line win anyway; the others would be the file's.
  dir_.write("track001/.mkisofsrc", "APPI=Evil Application\nSYSI=EVILSYS\nPUBL=Evil Publisher\n");
  dir_.write("track001/docs/readme.txt", "hello\n");
  job_.output = MkisofsOutput::kImageFile;
  job_.options.volumeID = "";
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(makeImage(messages));
  // The tool names a start-up file it reads in a "Using" message, so the file's name must not turn
  // up.
  EXPECT_EQ(messages.find("mkisofsrc"), std::string::npos) << messages;

  std::string descriptor = test::runCaptured({"/usr/bin/isoinfo", "-d", "-i", job_.imageFile}).out;
  // The closing newline in the searched text makes sure that nothing follows the expected value.
  EXPECT_NE(descriptor.find("Volume id: " + now(kNow) + "\n"), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find("Publisher id: " + dateTime(kJobStart) + ", User: alice, Org: ACME\n"), std::string::npos)
      << descriptor;
  EXPECT_NE(descriptor.find("Data preparer id: Key: k, TAVserver Pro 1.0.0\n"), std::string::npos) << descriptor;
  EXPECT_EQ(descriptor.find("Evil"), std::string::npos) << descriptor;
  // Searched separately because the match is case-sensitive and "Evil" does not cover it. No
  // command line option sets this field, so its absence shows that the file was not read.
  EXPECT_EQ(descriptor.find("EVILSYS"), std::string::npos) << descriptor;
}

}  // namespace
}  // namespace tav
