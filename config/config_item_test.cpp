/*
 * Checks how single configuration values are parsed, written out and moved between the slots of
 * one ConfigItem. Text goes in through setEditorText, applyEditor carries it to the configured
 * value and resetEditor brings the configured value back. Each test builds its own items, so no
 * state passes from one test to the next.
 */
#include "config/config_item.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace tav {
namespace {

TEST(ConfigIntegerTest, IntegerRule) {
  // Digits before "on" are dropped: "12on" gives 1, not 12. "onion" passes because nothing after
  // "on" is looked at.
  const std::pair<const char*, int> valid[] = {
      {"", 0},    {"42", 42},   {"   42", 42}, {"-7", -7},  {"-", 0},
      {"on", 1},  {"off", 0},   {"of", 0},     {"12on", 1}, {"onion", 1},
      {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX},
  };
  for (const auto& [text, number] : valid) EXPECT_EQ(parseConfigInteger(text), number) << text;
  // "o" and "ox" begin neither "on" nor "of", " 1 " fails at its trailing blank, and 2147483648 is
  // one above INT32_MAX.
  for (const char* text : {"abc", "3x", "o", "ox", " 1 ", "+1", "--1", "2147483648", "99999999999999999999"}) {
    try {
      parseConfigInteger(text);
      // Reached when nothing was thrown; it records the failure and lets the loop go on to the
      // next text.
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "invalid integer <" + std::string(text) + ">");
    }
  }
}

TEST(ConfigItemTest, AllFourValuesStartAtTheDefault) {
  ConfigItem item("portNo", 12411);
  for (const ConfigValue* v : {&item.defaultValue, &item.editorValue, &item.configuredValue, &item.activeValue})
    EXPECT_EQ(std::get<int>(*v), 12411);
  EXPECT_EQ(item.line, -1);
  EXPECT_TRUE(item.isInteger());
  EXPECT_TRUE(ConfigItem("x", std::string("t")).isText());
  EXPECT_TRUE(ConfigItem("x", false).isBoolean());
}

TEST(ConfigItemTest, EditorTextIsParsedByTheItemsType) {
  ConfigItem flag("SSL", true);
  flag.setEditorText(" Off ");
  EXPECT_EQ(flag.editorValue, ConfigValue(false));
  EXPECT_THROW(flag.setEditorText("maybe"), Exception);

  ConfigItem number("portNo", 12411);
  number.setEditorText("on");
  EXPECT_EQ(number.editorValue, ConfigValue(1));
  EXPECT_THROW(number.setEditorText("abc"), Exception);

  ConfigItem text("debug", std::string());
  // A text item keeps its blanks and equals signs, whereas the Boolean above accepted " Off "
  // despite them.
  text.setEditorText(" POST = x ");
  EXPECT_EQ(text.editorValue, ConfigValue(std::string(" POST = x ")));
}

TEST(ConfigItemTest, ApplyAndResetCopyValuesExceptForThePassword) {
  ConfigItem text("organization", std::string("old"));
  text.setEditorText("new");
  text.applyEditor();
  EXPECT_EQ(std::get<std::string>(text.configuredValue), "new");
  text.setEditorText("newer");
  EXPECT_EQ(std::get<std::string>(text.configuredValue), "new");  // a copy, not shared
  text.resetEditor();
  EXPECT_EQ(std::get<std::string>(text.editorValue), "new");

  ConfigItem password("password", std::string());
  password.setEditorText("typed");
  password.applyEditor();
  EXPECT_EQ(std::get<std::string>(password.configuredValue), "");
  // The exception for the password compares letter case, so "Password" is applied like an ordinary
  // text.
  ConfigItem passwordLike("Password", std::string());
  passwordLike.setEditorText("typed");
  passwordLike.applyEditor();
  EXPECT_EQ(std::get<std::string>(passwordLike.configuredValue), "typed");
}

TEST(ConfigItemTest, ValueText) {
  EXPECT_EQ(valueText(true), "on");
  EXPECT_EQ(valueText(false), "off");
  EXPECT_EQ(valueText(-5), "-5");
  EXPECT_EQ(valueText(std::string("true")), "true");
}

}  // namespace
}  // namespace tav
