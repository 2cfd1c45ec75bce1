/*
 * Covers the path of a posted form: decoding the body, checking the password, rewriting the file,
 * and the limit on failed password attempts. The editor tests load a Config from a file text,
 * change it through the editor or a form, and then read the files back from the test directory.
 * The last two tests need no configuration; they check decoding and the attempt counter with plain
 * values and made-up times.
 */
#include "web/editor.h"

#include <gtest/gtest.h>

#include "config/config_test_env.h"
#include "web/http_server.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {
namespace {

class EditorTest : public ConfigTest {
 protected:
  // The password is stored before the editor is reset, so a test starts with file values in the
  // editor and "secret" on disk.
  std::unique_ptr<Config> loadWithPassword(const std::string& file) {
    std::unique_ptr<Config> config = load(file);
    config->writePassword("secret");
    config->resetEditor();
    return config;
  }
};

TEST_F(EditorTest, SavingKeepsCommentsAndChangesLinesInPlace) {
  // Each line probes one rule: cdrdaoPath begins with the name cdrdao, portNo uses a blank as
  // separator, historyLength is commented out, and the last line has no line feed.
  const std::string file =
      "# Configuration of TAVserver\n"
      "\n"
      "cdrdaoPath=/usr/bin/cdrdao\n"
      "cdrdao=off\n"
      "# the port for everybody\n"
      "portNo 12411\n"
      "#historyLength=10\n"
      "device.W-1.CD=24\n"
      "device.W-1.DVD=8\n"
      "organization=Example\n"
      "logLevel=1";
  std::unique_ptr<Config> config = loadWithPassword(file);
  const std::pair<const char*, const char*> edits[] = {
      {"cdrdao", "on"}, {"portNo", "12500"}, {"historyLength", "25"}, {"device.W-1.CD", "0"},
      {"device.W-1.DVD", "0"}, {"showUsers", "off"}};
  for (const auto& [key, value] : edits) config->setEditorText(config->indexOf(key), value);
  config->applyEditor();
  saveConfigFile(*config);
  // The CD speed moved to the end and the DVD speed lost its line. showUsers had no line, so it
  // was appended; appended lines follow the order of the items.
  EXPECT_EQ(read("etc/config"),
            "# Configuration of TAVserver\n"
            "\n"
            "cdrdaoPath=/usr/bin/cdrdao\n"
            "cdrdao=on\n"
            "# the port for everybody\n"
            "portNo=12500\n"
            "historyLength=25\n"
            "organization=Example\n"
            "logLevel=1\n"
            "device.W-1.CD=0\n"
            "showUsers=off\n");
}

TEST_F(EditorTest, TheRightPasswordSavesAndLeavesTheNotice) {
  std::unique_ptr<Config> config = loadWithPassword("# mine\nportNo=12411\n");
  // The unknown key and the line without "=" are skipped and do not make the form fail.
  post(*config, "password=secret\nportNo=12600\nunknownKey=1\nno value here\n");
  EXPECT_EQ(read("etc/config"), "# mine\nportNo=12600\n");
  EXPECT_EQ(config->getActiveInt("portNo"), 12411) << "in force only after the reload";
  EXPECT_EQ(config->errorText(), "Reload config pending");
  EXPECT_EQ(config->errorHelp(), "Close all connections to TAVserver!");
  EXPECT_EQ(config->errorPriority(), 95);
}

TEST_F(EditorTest, FailedFormsLeaveTheFileAlone) {
  const std::string file = "# mine\nportNo=12411\n";
  // Each case holds the form, the message thrown and the note on the password item. The last note
  // is empty because "abc" fails to parse before the password is looked at.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"password=wrong\nportNo=1", "Invalid password", "<font color=\"#FF0000\">Invalid password</font>"},
      {"password=secret\nnewPassword=a\nnewPassword2=b\nportNo=1", "Do not match",
       "<font color=\"#FF0000\">Do not match</font>"},
      {"password=secret\nportNo=abc", "invalid integer <abc>", ""},
  };
  for (const auto& [form, message, note] : cases) {
    // A new Config for each case, since a failed form leaves its values in the editor.
    std::unique_ptr<Config> config = loadWithPassword(file);
    EXPECT_EQ(TAV_THROWN_MESSAGE(post(*config, form)), message);
    EXPECT_EQ(read("etc/config"), file);
    EXPECT_EQ(config->item(config->indexOf("password")).message, note);
    EXPECT_EQ(config->errorPriority(), 0);
    EXPECT_EQ(read("etc/password"), "secret");
  }
}

TEST_F(EditorTest, ANewPasswordIsStored) {
  std::unique_ptr<Config> config = loadWithPassword("portNo=12411\n");
  post(*config, "password=secret\nnewPassword=better one\nnewPassword2=better one\n");
  EXPECT_EQ(read("etc/password"), "better one");
  // The old password no longer fits once the new one, blank included, is stored.
  EXPECT_EQ(TAV_THROWN_MESSAGE(post(*config, "password=secret\n")), "Invalid password");
}

TEST(FormTest, BodyDecoding) {
  // "&" becomes a line feed, "+" a blank and "%41" the letter A, which gives the line form that
  // post reads.
  EXPECT_EQ(decodeForm("portNo=12411&organization=My+%41cme"), "portNo=12411\norganization=My Acme");
  // Both bytes of the two-byte character turn into "_", and the cut-off "%4" stays as sent.
  EXPECT_EQ(decodeForm("a=%C3%B6&b=%4"), "a=__\nb=%4");
  EXPECT_EQ(decodeForm("a=1\r\nb=2\rc=3%zz"), "a=1\nb=2\nc=3%zz");
}

TEST(PasswordAttemptsTest, FiveFailuresInAMinuteRefuseTheNextMinute) {
  PasswordAttempts attempts;
  // Failures at 1001 to 1004 are tolerated; the fifth, at 1005, starts the refusal.
  for (int i = 1; i < PasswordAttempts::kMaxFailures; ++i) EXPECT_FALSE(attempts.fail("10.0.0.1", 1000 + i));
  EXPECT_FALSE(attempts.refused("10.0.0.1", 1005));
  EXPECT_TRUE(attempts.fail("10.0.0.1", 1005));
  EXPECT_TRUE(attempts.refused("10.0.0.1", 1006));
  EXPECT_FALSE(attempts.refused("10.0.0.2", 1006)) << "another peer";
  EXPECT_TRUE(attempts.refused("10.0.0.1", 1064));
  // The refusal covers 60 seconds from 1005, so 1064 is still inside and 1065 is the first second
  // outside.
  EXPECT_FALSE(attempts.refused("10.0.0.1", 1065));
  // Failures spread over more than a minute never add up.
  PasswordAttempts slow;
  // At 20 seconds apart, no minute collects five failures.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(slow.fail("10.0.0.3", 1000 + 20 * i));
}

}  // namespace
}  // namespace tav
