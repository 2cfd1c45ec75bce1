// ConfigItem is one configuration key with its four values: the built-in
// default, the value being edited in the browser, the value configured in
// the file and the value in force. All four hold the same type, the item's
// type (text, integer or boolean). A plain value type: the Config owns the
// table and guards it; a copy may be used by any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tav {

using ConfigValue = std::variant<std::string, int, bool>;

// The integer rule of the configuration: leading blanks skipped, an
// optional "-", decimal digits; at the first other byte "on" gives 1 and
// "of..." gives 0. An empty value is 0. Throws "invalid integer <%s>" with
// the whole value otherwise, and also when the number does not fit 32 bits.
int parseConfigInteger(std::string_view value);

// The value as the configuration file writes it: texts as they are,
// integers in decimal, booleans "on" or "off".
std::string valueText(const ConfigValue& value);

struct ConfigItem {
  ConfigItem(std::string itemName, ConfigValue value);

  bool isText() const { return std::holds_alternative<std::string>(activeValue); }
  bool isInteger() const { return std::holds_alternative<int>(activeValue); }
  bool isBoolean() const { return std::holds_alternative<bool>(activeValue); }

  // Parses a text by the item's type: booleans with parseBoolean ("invalid
  // boolean"), integers with the integer rule, texts as they are.
  ConfigValue parse(std::string_view text) const;

  // editorValue = configuredValue.
  void resetEditor();
  // configuredValue = editorValue, except for the item named exactly
  // "password", whose editor value is only the typed administrator password.
  void applyEditor();
  // editorValue = parse(text); throws as parse does.
  void setEditorText(std::string_view text);

  std::string name;
  ConfigValue defaultValue;
  ConfigValue editorValue;
  ConfigValue configuredValue;
  ConfigValue activeValue;
  std::string message;  // HTML note shown beside the item in the editor
  int line = -1;        // configuration-file line that set it, -1 for none
};

}  // namespace tav
