/*
 * Checks the generated manual against the key table and against the configuration parser, so that
 * the page and the program cannot drift apart unnoticed. The expected entries are rebuilt from
 * defaultItems, while the page is made from keyDocs, both for the same KeyEnvironment. The plain
 * settings are fed to a real Config, and groffText is tested alone.
 */
#include "config/config_manual.h"

#include <gtest/gtest.h>

#include "config/config_test_env.h"
#include "config/key_table.h"

namespace tav {
namespace {

class ConfigManual : public ConfigTest {};

TEST_F(ConfigManual, ListsEveryItemWithItsTypeDefaultAndMeaning) {
  KeyEnvironment env = KeyEnvironment::fromProcess(path("etc"), path("version"), {});
  std::string page = configManualPage(keyDocs(env), "1.2.3");
  std::vector<ConfigItem> items = defaultItems(env);
  ASSERT_EQ(items.size(), static_cast<size_t>(kKeyCount));
  for (const ConfigItem& item : items) {
    std::string type = item.isBoolean() ? "Boolean" : item.isInteger() ? "Integer" : "String";
    std::string shown = valueText(item.defaultValue);
    // This default depends on the running kernel, so the page gives the rule in words instead of
    // on or off.
    if (item.name == "ATAPIRawDeviceSupport") shown = "on when the kernel's version begins with 2.6., else off";
    std::string entry = ".TP\n\\fB" + groffText(item.name) + "\\fR (" + type + ", default: " +
                        (shown.empty() ? "empty" : groffText(shown)) + ")\n";
    size_t at = page.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    // The search starts right behind the tag line: an empty meaning would be found at distance 0,
    // and more than 8 bytes are required.
    size_t meaningEnd = page.find(".\n", at + entry.size());
    EXPECT_GT(meaningEnd, at + entry.size() + 8) << item.name << " has no meaning";
  }
  // rfind with position 0 tests only the start of the page.
  EXPECT_EQ(page.rfind(".TH TAVSERVER.CONF 5 \"\" \"TAVserver 1.2.3\"", 0), 0u);
}

TEST_F(ConfigManual, TheOtherSettingsAreKeysTheFileAccepts) {
  std::unique_ptr<Config> config = load("");
  int line = 1;
  for (const PlainSettingDoc& plain : plainSettingDocs()) {
    std::string kind = plain.value;
    // "Integer, default 10" gets 1, "a user name" gets tavserve, and the remaining kinds accept
    // "on".
    std::string value = kind.starts_with("Integer") ? "1" : kind.ends_with(" name") ? "tavserve" : "on";
    EXPECT_EQ(thrownMessage([&] { config->set(line++, plain.key, value); }), "no exception") << plain.key;
  }
}

TEST(GroffText, EscapesWhatGroffWouldReadOtherwise) {
  struct Case {
    const char* text;
    const char* groff;
  };
  for (Case c : {Case{"-q -r 44100", "\\-q \\-r 44100"}, Case{".hidden", "\\&.hidden"}, Case{"'quote'", "\\&'quote'"},
                 Case{"a\\b", "a\\eb"}, Case{"two\nlines", "two lines"}})
    EXPECT_EQ(groffText(c.text), c.groff) << c.text;
}

}  // namespace
}  // namespace tav
