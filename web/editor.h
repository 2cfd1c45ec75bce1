// The configuration editor: a posted form applied to the configuration
// (password check, new password, editor values into configured values) and
// the configuration file rewritten in place with the new values. Runs on a
// connection thread under the web's POST lock, so two forms are never
// applied at once.
#pragma once

#include <string>
#include <string_view>

namespace tav {

class Config;

// Applies the form lines ("key=value"). Throws the value's parse error
// ("invalid integer <%s>", "invalid boolean"), "Invalid password" or "Do
// not match" (both with their note on the item "password"), "Cannot write
// password to %s" and saveConfigFile's errors; on success the notice
// "Reload config pending" (priority 95) is set.
void post(Config& config, std::string_view formText);

// Rewrites the configuration file with every item's configured value,
// keeping comments, blank lines and other lines; each item's line is
// changed in place, a device speed of 0 (but for the medium "CD") loses
// its line, an item at its default gets no new line, a commented-out line
// "#name=" takes the value. The file is replaced atomically. Throws
// "Cannot open %s" or "Cannot write %s".
void saveConfigFile(Config& config);

// The text of saveConfigFile for a file text; for tests and the above.
std::string configFileText(const Config& config, std::string text);

}  // namespace tav
