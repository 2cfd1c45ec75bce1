/*
 * Checks the template functions against real files in a temporary directory and against short
 * literal strings. The fixture makes the directory before each of its tests and removes it
 * afterwards, so a test sees only the files it wrote itself. Language lists are built from
 * header-like tokens such as "en;q=0.5", which puts the parsing by AcceptLanguage on the tested
 * path too.
 */
#include "web/page_text.h"

#include "foundation/exception.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tav {
namespace {

class PageTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run at the same time out of each other's
    // directory.
    root_ = std::filesystem::temp_directory_path() / ("tav-page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "Spindlemaker/i18n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  // An mtime of 0 leaves the time the file system gave; another value is set for both access and
  // modification.
  void write(const std::string& name, const std::string& text, time_t mtime = 0) const {
    std::ofstream(path(name), std::ios::binary) << text;
    if (mtime) {
      struct utimbuf times = {mtime, mtime};
      ::utime(path(name).c_str(), &times);
    }
  }
  static AcceptLanguage languages(std::initializer_list<const char*> tokens) {
    AcceptLanguage accepted;
    for (const char* token : tokens) accepted.add(token);
    return accepted;
  }

  std::filesystem::path root_;
};

TEST(ReplaceTest, ReplacementsAreNotSearchedAgain) {
  std::string text = "a@X@b@X@";
  // The replacement contains the pattern twice. If inserted text were searched again, this call
  // would never return.
  replace(text, "@X@", "@X@@X@");
  EXPECT_EQ(text, "a@X@@X@b@X@@X@");
  replace(text, "", "never");
  EXPECT_EQ(text, "a@X@@X@b@X@@X@");
  std::string none = "abc";
  replace(none, "abcd", "x");
  EXPECT_EQ(none, "abc");
}

TEST_F(PageTextTest, TheBestVariantIsRead) {
  write("page.html", "plain", 1000);
  write("page_de.html", "deutsch", 2000);
  write("page_fr_CA.html", "canadien", 2000);
  EXPECT_EQ(readPage(path("page.html"), languages({"de", "en;q=0.5"})).text, "deutsch");
  // A language with a country looks only for its own variant.
  EXPECT_EQ(readPage(path("page.html"), languages({"de-de"})).text, "plain");
  // The token is in lower case while the file is page_fr_CA.html, so the country has to arrive in
  // capitals.
  EXPECT_EQ(readPage(path("page.html"), languages({"fr-ca"})).text, "canadien");
  // German is accepted and page_de.html exists, but English comes first and ends the search at the
  // plain file.
  EXPECT_EQ(readPage(path("page.html"), languages({"en", "de;q=0.5"})).text, "plain");
  EXPECT_EQ(readPage(path("page.html"), languages({})).text, "plain");
  // A name with its language is read as it is; "_en" is the plain page.
  EXPECT_EQ(readPage(path("page_en.html"), languages({"de"})).text, "plain");
  EXPECT_EQ(readPage(path("page_de.html"), languages({})).text, "deutsch");
  PageFile page = readPage(path("page.html"), languages({"de"}));
  // Time and path belong to the variant: 2000 is the time of page_de.html, where the plain page
  // has 1000.
  EXPECT_EQ(page.modified, 2000);
  EXPECT_EQ(page.path, path("page_de.html"));
  EXPECT_THROW(readPage(path("missing.html"), languages({})), Exception);
}

TEST_F(PageTextTest, LanguageChoiceFollowsTheClientMessages) {
  write("Spindlemaker/i18n/Messages_de.properties", "");
  // French has no message file and neither has de_AT, so the third entry decides.
  AcceptLanguage accepted = languages({"fr", "de-at;q=0.9", "de;q=0.8"});
  chooseLanguage(root_.string(), accepted);
  EXPECT_EQ(accepted.language, "de");
  EXPECT_EQ(accepted.country, "");
  AcceptLanguage none = languages({"fr"});
  chooseLanguage(root_.string(), none);
  EXPECT_EQ(none.language, "");
}

TEST_F(PageTextTest, TranslationUsesTheDictionariesInOrder) {
  write("messages", "Name = Name\nSave = Save\nlong = first \\\n  second\nOnly = english\n");
  // Blanks and a tab around the equals sign differ on purpose from the file above; they must not
  // reach the values.
  write("messages_de", "Name=  Name (de)\nSave\t= Speichern\n");
  write("messages_fr", "Save = Enregistrer\n");
  std::string text = "<i18n>Save</i18n> <i18n>Name</i18n> <i18n>long</i18n> <i18n>Only</i18n> <i18n>Unknown</i18n>";
  std::string german = text;
  translate(german, dictionaries(root_.string(), languages({"de"})));
  // Save and Name come from the German file, long and Only from the fallback, and Unknown remains
  // as its own key. The three blanks are one before the backslash and two that open the next line.
  EXPECT_EQ(german, "Speichern Name (de) first   second english Unknown");
  // English ends the search: a French dictionary after it is not read.
  std::string english = text;
  translate(english, dictionaries(root_.string(), languages({"en", "fr;q=0.5"})));
  EXPECT_EQ(english, "Save Name first   second english Unknown");
  std::string open = "<i18n>Save</i18n> <i18n>Name";
  translate(open, dictionaries(root_.string(), languages({"de"})));
  // The second tag is never closed, so translation stops there and leaves the rest as it was.
  EXPECT_EQ(open, "Speichern <i18n>Name");
}

TEST(LookUpTest, KeysMatchWholeAndValuesContinue) {
  std::string value;
  EXPECT_FALSE(lookUp("Options = Optionen\n", "Option", value));
  EXPECT_TRUE(lookUp("Options = Optionen\nOption = Wahl\n", "Option", value));
  EXPECT_EQ(value, "Wahl");
  // The backslash leads to an empty line, which ends the value before the key b.
  EXPECT_TRUE(lookUp("a = one\\\n\nb = two\n", "a", value));
  EXPECT_EQ(value, "one");
  // Here the backslash is the last character of the text, with no further line to join.
  EXPECT_TRUE(lookUp("a = one\\", "a", value));
  EXPECT_EQ(value, "one");
}

// The zone is fixed to UTC because the tags use local time; elsewhere the expected hours would
// differ.
TEST(DateTagsTest, LocalDateAndTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::string text = "<yyyy/>-<mm/>-<dd/> <time/>";
  replaceDateTags(text, 784111777);
  EXPECT_EQ(text, "1994-11-06 08:49:37");
  // Without <dd/> the date tags stay.
  std::string partial = "<yyyy/> <time/>";
  replaceDateTags(partial, 784111777);
  EXPECT_EQ(partial, "<yyyy/> 08:49:37");
  EXPECT_EQ(pad(7, 3), "007");
  EXPECT_EQ(pad(1234, 2), "1234");
}

}  // namespace
}  // namespace tav
