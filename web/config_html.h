// The configuration as HTML: the page "/config.html", the writer rows with
// their speed selection lists, and the editor widgets (checkboxes and the
// four-state lists) of the configuration pages. Each call reads the
// Config's copies and keeps no state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tav {

class Config;

// "&", "<", ">" and '"' as entities, so that a value from a file, a drive
// or a client cannot add markup to a page.
std::string escapeHtml(std::string_view text);

// The page "/config.html": the settings in force without group and user.
std::string configPage(const Config& config);

// The selection list for the item devicePrefix + "." + medium with its
// editor value selected. Throws "<key> does not exist" or "Integer expected".
std::string speedSelect(const Config& config, std::string_view devicePrefix, std::string_view medium);

// One row per writer: its number from 1, its description and the eight
// speed lists. Throws as speedSelect.
std::string writerTableRows(const Config& config);

// The checkbox of a Boolean item (a hidden "off" first, so that an unticked
// box still sends a value). Throws "%s does not exist" or "invalid item in
// getEditorBoolean".
std::string checkbox(const Config& config, std::string_view key);

// "Never", "Option (off)", "Option (on)", "Always" for verify-like items.
// Throws "%s does not exist".
std::string fourStateSelect(const Config& config, std::string_view key);

}  // namespace tav
