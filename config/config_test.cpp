/*
 * Checks the Config table as a whole: where paths and defaults come from, how keys are looked up,
 * and how editor, configured and active values, the error slot and the administrator password
 * behave. Tests that need special files write them before load, because defaults, daemon ids and
 * the first password are settled by the time it returns. A changed configured value is in force
 * once activateConfigured has run. TAV_THROWN_MESSAGE turns an exception into its text, so
 * failures are compared word for word.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config_test_env.h"
#include "config/key_table.h"
#include "config/password.h"
#include "foundation/string.h"

namespace tav {
namespace {

TEST_F(ConfigTest, PathsFromTheEnvironmentAndTheCommandLine) {
  struct Case {
    const char* tavServerConfig;  // nullptr: unset
    const char* commandLine;
    std::string configDir;
    std::string configFile;
  };
  // The command line replaces the file but leaves the directory alone. The directory is what
  // stands before the last slash of TAVserverConfig once trailing slashes are dropped, and "/"
  // when nothing stands there or the name has no slash.
  const Case cases[] = {
      {nullptr, "", path("etc"), path("etc/config")},
      {nullptr, "/opt/other.conf", path("etc"), "/opt/other.conf"},
      {"/srv/tav/main.cfg//", "", "/srv/tav", "/srv/tav/main.cfg"},
      {"/main.cfg", "", "/", "/main.cfg"},
      {"main.cfg", "", "/", "main.cfg"},
      {"/srv/tav/main.cfg", "given.cfg", "/srv/tav", "given.cfg"},
  };
  for (const Case& c : cases) {
    if (c.tavServerConfig) {
      ::setenv("TAVserverConfig", c.tavServerConfig, 1);
    } else {
      ::unsetenv("TAVserverConfig");
    }
    // The variable must be set or removed before this call, which reads it anew for each case.
    ConfigPaths paths = ConfigPaths::resolve(c.commandLine);
    EXPECT_EQ(paths.configDir, c.configDir) << c.commandLine;
    EXPECT_EQ(paths.configFile, c.configFile) << c.commandLine;
  }
}

TEST_F(ConfigTest, FilesOfTheConfigurationDirectory) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->accountsFile(), path("etc/accounts"));
  EXPECT_EQ(config->greetingFile(), path("etc/greeting"));
  EXPECT_EQ(config->waitForCDFile(), path("etc/waitForCD"));
}

TEST_F(ConfigTest, TableHoldsTheKeysSortedAndFindsThemInAnyCase) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  ASSERT_EQ(config->itemCount(), kKeyCount);
  std::vector<ConfigItem> items = config->items();
  // Comparing neighbours suffices to prove the order. The strict "<" also rules out two names that
  // differ only in letter case, which a lookup could not tell apart.
  for (size_t i = 1; i < items.size(); ++i)
    EXPECT_LT(compareIgnoreCase(items[i - 1].name, items[i].name), 0) << items[i].name;
  EXPECT_EQ(config->indexOf("HttpDir"), config->indexOf("httpDir"));
  EXPECT_EQ(config->item(config->indexOf("HTTPDIR")).name, "httpDir");
  EXPECT_EQ(config->findIndex("hTTPdIR"), config->indexOf("httpDir"));
  // findIndex answers an unknown key with nothing, whereas indexOf throws "does not exist".
  EXPECT_FALSE(config->findIndex("newPassword").has_value());
  for (const ConfigItem& item : items) {
    // index() is the variant's type number, so this compares the types of the two values, not the
    // values.
    EXPECT_EQ(item.defaultValue.index(), item.activeValue.index()) << item.name;
    // The pointer difference is the item's position in the vector. It needs the loop to bind by
    // reference, since a copy would have an address outside the vector.
    EXPECT_EQ(config->indexOf(item.name), &item - items.data());
  }
}

TEST_F(ConfigTest, DefaultsFollowTheEnvironment) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  const std::pair<const char*, std::string> expected[] = {
      {"binDir", path("bin")},
      {"logDir", path("log")},
      {"spoolDir", path("spool")},
      {"projectsDir", path("projects")},
      {"exportDir", path("export")},
      {"httpDir", path("http")},
      {"defaultFilesDir", path("etc/default_files")},
      {"cdrecordInternalPath", path("tools/cdrecord")},
      {"cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(config->getActiveValue(key), value) << key;
  EXPECT_FALSE(config->getActiveBoolean("ATAPIRawDeviceSupport"));
  EXPECT_EQ(config->getActiveInt("portNo"), 1);
  // These ids come from the test's own group and user files; 4242 is the group that groupName
  // calls tavserve further down.
  EXPECT_EQ(config->gid(), 4242u);
  EXPECT_EQ(config->uid(), 4243u);
}

TEST_F(ConfigTest, ToolPathDefaultsAreSearchedOnlyForBinDirTools) {
  // Empty files are enough to be found. The sox file is placed in two directories to show which
  // one wins.
  for (const char* file : {"bin/cdrecord-dummy", "usr-bin/sox", "usr-local-bin/sox", "usr-local-bin/mpg123",
                           "usr-bin/mkisofs"})
    write(file, "");
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->getActiveValue("cdrecordSimulationPath"), path("bin/cdrecord-dummy"));
  // Both sox files exist, and usr-bin is taken before usr-local-bin.
  EXPECT_EQ(config->getActiveValue("soxPath"), path("usr-bin/sox"));
  EXPECT_EQ(config->getActiveValue("mpg123Path"), path("usr-local-bin/mpg123"));
  // No ogg123 was written anywhere, so the default remains the path in bin although no file is
  // there.
  EXPECT_EQ(config->getActiveValue("ogg123Path"), path("bin/ogg123"));
  // The mkisofs file in usr-bin is ignored, because the internal copies take their default from
  // the tools directory without a search.
  EXPECT_EQ(config->getActiveValue("mkisofsInternalPath"), path("tools/mkisofs"));
}

TEST_F(ConfigTest, AtapiRawDevicesOnLinuxTwoSix) {
  write("version", "Linux version 2.6.32-5-686 (Debian 2.6.32-48)\n");
  EXPECT_TRUE(load("portNo=1\n")->getActiveBoolean("ATAPIRawDeviceSupport"));
  // Without a version file the item is off and loading still succeeds.
  std::filesystem::remove(path("version"));
  EXPECT_FALSE(load("portNo=1\n")->getActiveBoolean("ATAPIRawDeviceSupport"));
}

TEST_F(ConfigTest, ToolPathRule) {
  struct Case {
    const char* tool;
    const char* real;        // key chosen with simulation off
    const char* simulation;  // key chosen with simulation on
  };
  // Simulation changes the key for cdrecord, cdrdao, growisofs and verify. The other four tools
  // have the same key in both columns and run as usual.
  const Case cases[] = {
      {"mkisofs", "mkisofsInternalPath", "mkisofsInternalPath"},
      {"readcd", "readcdInternalPath", "readcdInternalPath"},
      {"cdrecord", "cdrecordInternalPath", "cdrecordSimulationPath"},
      {"cdrdao", "cdrdaoInternalPath", "cdrdaoSimulationPath"},
      {"growisofs", "growisofsPath", "growisofsSimulationPath"},
      {"dvd+rw-mediainfo", "dvd+rw-mediainfoPath", "dvd+rw-mediainfoPath"},
      {"verify", "verifyPath", "verifySimulationPath"},
      {"sox", "soxPath", "soxPath"},
  };
  for (bool simulation : {false, true}) {
    std::unique_ptr<Config> config = load(simulation ? "simulation=on\n" : "simulation=off\n");
    for (const Case& c : cases) {
      const char* key = simulation ? c.simulation : c.real;
      // The path is compared with the value of the expected key, so this table does not depend on
      // where the tools lie.
      EXPECT_EQ(config->toolPath(c.tool), config->getActiveValue(key)) << c.tool << " " << simulation;
    }
    // A tool without a rule of its own gets "Path" appended to its name, and the error names the
    // key made that way.
    EXPECT_EQ(TAV_THROWN_MESSAGE(config->toolPath("nosuch")), "nosuchPath does not exist");
  }
  // A chosen key that is not a text item.
  std::unique_ptr<Config> config = load("device.xPath=1\n");
  // Here the appended "Path" gives device.xPath, the key loaded above, so the lookup succeeds and
  // the type check is what throws.
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->toolPath("device.x")), "invalid item in getActiveValue");
}

TEST_F(ConfigTest, ReaderErrors) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  const Config& c = *config;
  // A type error names the reader that was called, while an unknown key is repeated in the letter
  // case it was asked for. Valid indexes run from 0 to kKeyCount - 1, so both -1 and kKeyCount are
  // refused.
  const std::pair<std::string, std::string> cases[] = {
      {TAV_THROWN_MESSAGE(c.getActiveInt("spoolDir")), "invalid item in getActiveInt"},
      {TAV_THROWN_MESSAGE(c.getActiveValue("portNo")), "invalid item in getActiveValue"},
      {TAV_THROWN_MESSAGE(c.getActiveBoolean("portNo")), "invalid item in getActiveBoolean"},
      {TAV_THROWN_MESSAGE(c.getEditorBoolean("spoolDir")), "invalid item in getEditorBoolean"},
      {TAV_THROWN_MESSAGE(c.getActiveValue("noSuchKey")), "noSuchKey does not exist"},
      {TAV_THROWN_MESSAGE(c.getActiveInt("NoSuchKey")), "NoSuchKey does not exist"},
      {TAV_THROWN_MESSAGE(c.getActiveBoolean("x")), "x does not exist"},
      {TAV_THROWN_MESSAGE(c.getEditorBoolean("y")), "y does not exist"},
      {TAV_THROWN_MESSAGE(c.indexOf("z")), "z does not exist"},
      {TAV_THROWN_MESSAGE(c.item(-1)), "invalid item index -1"},
      {TAV_THROWN_MESSAGE(c.itemText(kKeyCount)), "invalid item index " + std::to_string(kKeyCount)},
  };
  for (const auto& [thrown, expected] : cases) EXPECT_EQ(thrown, expected);
  // SSL is not in the loaded text, so its default shows through in the active and in the editor
  // value.
  EXPECT_TRUE(c.getActiveBoolean("SSL"));
  EXPECT_TRUE(c.getEditorBoolean("ssl"));
}

TEST_F(ConfigTest, AddItemKeepsNamesUniqueAndTheTableBounded) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  // Uniqueness ignores letter case like the lookup does; otherwise portNo and PORTNO would compete
  // for the same key.
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->addItem(ConfigItem("PORTNO", 1))), "PORTNO already exists");
  config->addItem(ConfigItem("device.a.CD", 8));
  EXPECT_EQ(config->getActiveInt("DEVICE.A.cd"), 8);
  // Fills the table up to its limit of 200 items. The index in each name keeps the names
  // different, so the next addItem fails for want of room and not for a duplicate.
  for (int i = config->itemCount(); i < 200; ++i) config->addItem(ConfigItem("device.n" + std::to_string(i), 0));
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->addItem(ConfigItem("device.last", 0))),
            "device.last: too many configuration items");
}

TEST_F(ConfigTest, ItemTextWritesTheConfiguredValue) {
  std::unique_ptr<Config> config = load("portNo=1\nsimulation=on\n");
  // Changes the configured value alone: itemText shows 2 at once, while getActiveInt still gives 1
  // until activateConfigured.
  config->setConfiguredValue("portNo", 2);
  EXPECT_EQ(config->itemText(config->indexOf("portNo")), "portNo=2");
  EXPECT_EQ(config->itemText(config->indexOf("simulation")), "simulation=on");
  // SSL was never set, yet it is written as on, because the configured value starts at the
  // default.
  EXPECT_EQ(config->itemText(config->indexOf("SSL")), "SSL=on");
  EXPECT_EQ(config->itemText(config->indexOf("PAM")), "PAM=off");
  EXPECT_EQ(config->itemText(config->indexOf("cdrecordArgs")), "cdrecordArgs=");
  // The new value must hold the item's own type. A bool is refused for an integer item and not
  // converted to 1.
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->setConfiguredValue("portNo", true)), "invalid item in setConfiguredValue");
  EXPECT_EQ(config->getActiveInt("portNo"), 1);
  config->activateConfigured();
  EXPECT_EQ(config->getActiveInt("portNo"), 2);
}

TEST_F(ConfigTest, EditorOperationsOnTheTable) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  int port = config->indexOf("portNo");
  int password = config->indexOf("password");
  // For an integer item "off" is parsed by the integer rule and stored as 0.
  config->setEditorText(port, "off");
  config->setEditorText(password, "typed");
  // The failed parse leaves the editor value as it was, so applyEditor below still carries over
  // the 0 from "off".
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->setEditorText(port, "abc")), "invalid integer <abc>");
  config->applyEditor();
  EXPECT_EQ(std::get<int>(config->item(port).configuredValue), 0);
  // The typed password is not taken over by applyEditor, which keeps it out of the values that
  // itemText writes.
  EXPECT_EQ(std::get<std::string>(config->item(password).configuredValue), "");
  config->setEditorText(port, "5");
  // Drops the 5 that was never applied and returns to the configured 0.
  config->resetEditor();
  EXPECT_EQ(std::get<int>(config->item(port).editorValue), 0);
  config->setMessage(password, "<font color=\"#FF0000\">Invalid password</font>");
  config->clearMessages();
  EXPECT_EQ(config->item(password).message, "");
}

TEST_F(ConfigTest, ErrorSlotKeepsTheHighestPriority) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_TRUE(config->setError(95, "Reload config pending", "Close all connections to TAVserver!"));
  // An equal priority does not replace the error, so the first of two errors at 95 stays. A new
  // one needs a higher number.
  EXPECT_FALSE(config->setError(95, "other"));
  EXPECT_FALSE(config->setError(10, "lower"));
  ConfigError error = config->error();
  EXPECT_EQ(error.text, "Reload config pending");
  EXPECT_EQ(error.help, "Close all connections to TAVserver!");
  EXPECT_EQ(error.priority, 95);
  // The condition is asked about the error now held. It has priority 95, so the test for 100 fails
  // and the slot is left as it was.
  EXPECT_FALSE(config->clearErrorIf([](const ConfigError& e) { return e.priority >= 100; }));
  EXPECT_TRUE(config->clearErrorIf([](const ConfigError& e) { return e.text.find("pending") != std::string::npos; }));
  EXPECT_EQ(config->errorPriority(), 0);
  EXPECT_EQ(config->errorText(), "");
  // Clearing put the priority back to 0, so even an error of priority 1 is accepted again.
  EXPECT_TRUE(config->setError(1, "low"));
}

TEST_F(ConfigTest, UsersAndGroupsFromTheFiles) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->groupId("staff"), 50);
  EXPECT_EQ(config->userId("alice"), 1001);
  // Names are matched whole: "tav" is unknown although the group tavserve exists.
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->groupId("tav")), "Unknown group: tav");
  // Unlike configuration keys, user names are compared with their letter case.
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->userId("Alice")), "Unknown user: Alice");
  EXPECT_EQ(config->groupName(4242), "tavserve");
  EXPECT_EQ(config->userName(1001), "alice");
  // An id without an entry is shown as its decimal number instead of throwing.
  EXPECT_EQ(config->userName(7), "7");
  EXPECT_EQ(config->groupName(-1), "-1");
}

TEST_F(ConfigTest, DaemonIdsFallBackToRoot) {
  // Neither file holds tavserve, so both ids fall back to 0. The names shown are those the files
  // give to id 0, wheel and toor, and not a fixed "root". The line without colons is passed over.
  write("group", "wheel:x:0:\nbroken line\n");
  write("passwd", "toor:x:0:0::/:/bin/sh\n");
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->gid(), 0u);
  EXPECT_EQ(config->group(), "wheel");
  EXPECT_EQ(config->uid(), 0u);
  EXPECT_EQ(config->user(), "toor");
}

// ---- Administrator password ----

bool isCapitalLetters(const std::string& text) {
  // An empty text passes this check, so each caller also checks the length.
  for (char c : text)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

TEST_F(ConfigTest, FirstStartStoresARandomPasswordReadableOnlyByItsOwner) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  std::string stored = read("etc/password");
  EXPECT_EQ(stored.size(), 16u);
  EXPECT_TRUE(isCapitalLetters(stored)) << stored;
  // Equality with the raw file content shows that the password is stored without a line feed.
  EXPECT_EQ(config->readPassword(), stored);
  struct stat status;
  // Fatal on failure, because status would otherwise be read without having been filled.
  ASSERT_EQ(::stat(path("etc/password").c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, BuiltInPasswordInTheFileIsReplaced) {
  // The line feed behind the built-in password must not hide it from the check, since a stored
  // password ends at the first control byte.
  write("etc/password", std::string(kDefaultAdminPassword) + "\n");
  std::unique_ptr<Config> config = load("portNo=1\n");
  std::string stored = read("etc/password");
  EXPECT_NE(stored, std::string(kDefaultAdminPassword) + "\n");
  EXPECT_EQ(stored.size(), 16u);
  EXPECT_TRUE(isCapitalLetters(stored));
}

TEST_F(ConfigTest, StoredPasswordEndsAtTheFirstControlByte) {
  // The blank belongs to the password, and byte 1 ends it. A letter from a to f right behind
  // "\x01" would be read as part of the escape.
  write("etc/password", "se cret\x01rest\n");
  std::unique_ptr<Config> config = load("portNo=1\n");
  EXPECT_EQ(config->readPassword(), "se cret");
  // Loading leaves a file with a password of the administrator's own untouched, including the
  // bytes behind the control byte.
  EXPECT_EQ(read("etc/password"), "se cret\x01rest\n");
}

TEST_F(ConfigTest, UnreadablePasswordFile) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  // Removed after loading, because load would store a new random password in place of a missing
  // file.
  std::filesystem::remove(path("etc/password"));
  // readPassword falls back to the built-in password, while storedPassword tells the caller that
  // there is none.
  EXPECT_EQ(config->readPassword(), kDefaultAdminPassword);
  EXPECT_FALSE(config->storedPassword().has_value());
  // A directory under the file's name makes both reading and writing fail. Permission bits would
  // not do, as they do not stop a test run by root.
  std::filesystem::create_directory(path("etc/password"));
  EXPECT_FALSE(config->storedPassword().has_value());
  EXPECT_EQ(TAV_THROWN_MESSAGE(config->writePassword("NEW")), "Cannot write password to " + path("etc/password"));
}

TEST_F(ConfigTest, WritePasswordReplacesTheFileWithoutLineFeed) {
  std::unique_ptr<Config> config = load("portNo=1\n");
  config->writePassword("Open Sesame");
  // The new text has 11 bytes against the 16 stored at load, so the match also shows that nothing
  // of the old password is left behind.
  EXPECT_EQ(read("etc/password"), "Open Sesame");
  EXPECT_EQ(config->storedPassword(), "Open Sesame");
}

TEST(PasswordLettersTest, EveryLetterFromAnEqualShareOfBytes) {
  int counts[26] = {};
  // 26 letters times 9 bytes use the values 0 to 233. The 22 values from 234 to 255 give no
  // letter, since sharing them out would make some letters likelier than others.
  for (int byte = 0; byte < 256; ++byte) {
    std::optional<char> letter = letterFromRandomByte(static_cast<uint8_t>(byte));
    if (letter) {
      ASSERT_GE(*letter, 'A');
      ASSERT_LE(*letter, 'Z');
      ++counts[*letter - 'A'];
    }
  }
  for (int count : counts) EXPECT_EQ(count, 9);
  EXPECT_EQ(letterFromRandomByte(0), 'A');
  EXPECT_EQ(letterFromRandomByte(233), 'Z');
  EXPECT_FALSE(letterFromRandomByte(234).has_value());
  std::string letters = randomCapitalLetters(64);
  // Bytes that give no letter must be replaced by further ones, or the result would come out
  // shorter than the 64 asked for.
  EXPECT_EQ(letters.size(), 64u);
  EXPECT_TRUE(isCapitalLetters(letters));
}

}  // namespace
}  // namespace tav
