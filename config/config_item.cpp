/*
 * Holds the value side of a configuration item: it turns text into a boolean, integer or string
 * according to the item's type, and back into text. A value typed in the editor goes through parse
 * into editorValue, and applyEditor then makes it the configured one; activeValue is not touched
 * by these steps.
 */
#include "config/config_item.h"

#include <cstdint>

#include "foundation/exception.h"
#include "foundation/text.h"

namespace tav {

namespace {
constexpr std::string_view kPasswordItem = "password";

[[noreturn]] void invalidInteger(std::string_view value) {
  throw Exception("invalid integer <" + std::string(value) + ">");
}
}  // namespace

// Skips leading blanks and takes a minus but no plus; an empty value gives 0. "on" and "off" are
// told by their first two letters, in lower case only.
int parseConfigInteger(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  bool negative = i < value.size() && value[i] == '-';
  if (negative) ++i;
  // 64 bits leave room for one more digit before the range check in the loop.
  int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + (value[i] - '0');
    // A value past 32 bits would wrap silently; it is as wrong as a letter.
    if (number > int64_t{INT32_MAX} + 1) invalidInteger(value);
  }
  if (i < value.size()) {
    if (value[i] == 'o' && i + 1 < value.size() && value[i + 1] == 'n') return 1;
    if (value[i] == 'o' && i + 1 < value.size() && value[i + 1] == 'f') return 0;
    invalidInteger(value);
  }
  if (negative) number = -number;
  // The loop lets 2147483648 pass so that -2147483648 can be read; without the minus it is refused
  // here.
  if (number > INT32_MAX) invalidInteger(value);
  return static_cast<int>(number);
}

std::string valueText(const ConfigValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "on" : "off";
  if (const int* i = std::get_if<int>(&value)) return std::to_string(*i);
  return std::get<std::string>(value);
}

// Members are initialized in the order the class declares them, so activeValue, which takes the
// value by move, must be declared after the other three.
ConfigItem::ConfigItem(std::string itemName, ConfigValue value)
    : name(std::move(itemName)),
      defaultValue(value),
      editorValue(value),
      configuredValue(value),
      activeValue(std::move(value)) {}

// Throws on bad text before the caller assigns anything, so the previous value stays.
ConfigValue ConfigItem::parse(std::string_view text) const {
  if (isBoolean()) return parseBoolean(text);
  if (isInteger()) return parseConfigInteger(text);
  return std::string(text);
}

void ConfigItem::resetEditor() { editorValue = configuredValue; }

// The password item is skipped, so its configured value never comes from the editor.
void ConfigItem::applyEditor() {
  if (name != kPasswordItem) configuredValue = editorValue;
}

void ConfigItem::setEditorText(std::string_view text) { editorValue = parse(text); }

}  // namespace tav
