/*
 * Applies a posted form to the configuration and merges the result into the text of the
 * configuration file. The order in post is fixed: fields go into the editor values, the typed
 * password is compared with the stored one, a new password is written, and only then are the
 * editor values applied and saved. A form that fails a check therefore leaves the file as it was.
 * The merge works on text line by line, which is how comments and unknown lines survive.
 */
#include "web/editor.h"

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/string.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr const char* kInvalidPasswordNote = "<font color=\"#FF0000\">Invalid password</font>";
constexpr const char* kNoMatchNote = "<font color=\"#FF0000\">Do not match</font>";

bool isSecretField(std::string_view key) {
  return key == "newPassword" || key == "newPassword2" || String(std::string(key)).equalsIgnoreCase("password");
}

// Calls `field` for every "key=value" of the form text; a key without "="
// is dropped.
template <class Field>
void forEachField(std::string_view text, Field field) {
  // A key ends at a blank, "=" or line feed, so a line such as "no value here" is dropped word by
  // word. The value runs to the end of the line and keeps its blanks and further "=" signs: "a=b =
  // c" gives "b = c".
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\n' || text[i] == ' ')) ++i;
    if (i >= text.size()) return;
    size_t keyEnd = text.find_first_of("\n =", i);
    if (keyEnd == std::string_view::npos) keyEnd = text.size();
    std::string_view key = text.substr(i, keyEnd - i);
    i = keyEnd;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '=') continue;
    size_t valueEnd = text.find('\n', i + 1);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    field(key, text.substr(i + 1, valueEnd - i - 1));
    i = valueEnd;
  }
}

// Rebuilds the form for the debug log with password values emptied: "password=x" is logged as
// "password=".
std::string loggedForm(std::string_view text) {
  std::string logged;
  forEachField(text, [&](std::string_view key, std::string_view value) {
    logged += std::string(key) + "=" + (isSecretField(key) ? std::string() : std::string(value)) + "\n";
  });
  return logged;
}

// The first line starting with `name` followed by "=", a blank, a tab, a
// line feed or the end of the text; npos when none.
size_t findItemLine(const std::string& text, const std::string& name) {
  for (size_t line = 0; line < text.size();) {
    if (text.compare(line, name.size(), name) == 0) {
      size_t after = line + name.size();
      // Without this look at the next byte, the name "cdrdao" would match the line
      // "cdrdaoPath=/usr/bin/cdrdao".
      if (after == text.size() || text[after] == '=' || text[after] == ' ' || text[after] == '\t' ||
          text[after] == '\n')
        return line;
    }
    size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return std::string::npos;
}

// Values of different types are unequal, so the integer 0 differs from the text "0".
bool sameValue(const ConfigValue& a, const ConfigValue& b) { return a == b; }

}  // namespace

void post(Config& config, std::string_view formText) {
  Log::instance().debugText("POST", loggedForm(formText));
  std::string newPassword;
  std::string newPassword2;
  bool newPasswordGiven = false;
  // Fields are applied in the order sent, so a repeated key ends with its last value and unknown
  // keys are ignored. A value that does not parse throws out of this loop, before the password is
  // compared.
  forEachField(formText, [&](std::string_view key, std::string_view value) {
    if (key == "newPassword") {
      newPassword = value;
      newPasswordGiven = true;
    } else if (key == "newPassword2") {
      newPassword2 = value;
      newPasswordGiven = true;
    } else if (std::optional<int> index = config.findIndex(key)) {
      config.setEditorText(*index, value);
    }
  });
  // The password is itself a configuration item, so the loop above has already put the typed one
  // into its editor value.
  int passwordIndex = config.indexOf("password");
  std::string typed = valueText(config.item(passwordIndex).editorValue);
  std::optional<std::string> stored = config.storedPassword();
  // With no stored password no form is accepted.
  if (!stored || *stored != typed) {
    config.setMessage(passwordIndex, kInvalidPasswordNote);
    throw Exception("Invalid password");
  }
  if (newPasswordGiven) {
    if (newPassword != newPassword2) {
      config.setMessage(passwordIndex, kNoMatchNote);
      throw Exception("Do not match");
    }
    config.writePassword(newPassword);
    // Keeps the editor in step with the password just written, before applyEditor runs.
    config.setEditorText(passwordIndex, newPassword);
  }
  // Must precede saving, because configFileText works from the configured values.
  config.applyEditor();
  saveConfigFile(config);
  config.setError(95, "Reload config pending", "Close all connections to TAVserver!");
}

std::string configFileText(const Config& config, std::string text) {
  // Lines are appended below, and each has to start on a line of its own.
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::vector<ConfigItem> items = config.items();
  for (size_t index = 0; index < items.size(); ++index) {
    const ConfigItem& item = items[index];
    if (item.name == "gracetime" || item.name == "password") continue;
    std::string itemText = config.itemText(static_cast<int>(index));
    size_t line = findItemLine(text, item.name);
    if (line == std::string::npos) {
      // An item at its default is left out only if it has no line yet; an existing line is
      // rewritten even with the default.
      if (sameValue(item.configuredValue, item.defaultValue)) continue;
      // Only "#" directly before the name counts: "#historyLength=10" becomes the item's line, "#
      // historyLength" stays a comment.
      line = findItemLine(text, "#" + item.name);
      if (line == std::string::npos) {
        text += itemText + "\n";
        continue;
      }
    }
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (item.name.starts_with("device.")) {
      // Device lines are taken out with their line feed and appended at the end, so they move.
      // "device.W-1.DVD=0" vanishes, while "device.W-1.CD=0" is kept.
      text.erase(line, end < text.size() ? end - line + 1 : end - line);
      bool dropped = itemText.ends_with("=0") && !itemText.ends_with(".CD=0");
      if (!dropped) text += itemText + "\n";
    } else {
      // The line feed is outside the replaced range. "portNo 12411" turns into "portNo=12500",
      // whatever separator was used.
      text.replace(line, end - line, itemText);
    }
  }
  return text;
}

void saveConfigFile(Config& config) {
  const std::string& path = config.configFile();
  std::string text = configFileText(config, readWholeFile(path));
  try {
    atomicWriteFile(path, text, 0644);
  } catch (const Exception&) {
    throw Exception("Cannot write " + path);
  }
}

}  // namespace tav
