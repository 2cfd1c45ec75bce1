// The key table: every configuration key the server knows, with its type
// and built-in default. Defaults that name directories and tools depend on
// the environment the daemon was started with (KeyEnvironment).
// Thread-safe (no state beyond the constant table).
#pragma once

#include <string>
#include <vector>

#include "config/config_item.h"

namespace tav {

inline constexpr int kKeyCount = 85;

struct KeyEnvironment {
  std::string configDir;    // "defaultFilesDir" lies below it
  std::string binDir;       // BINDIR, else "/usr/bin"
  std::string toolsDir;     // TOOLSDIR, else "/var/TAVserver/bin"
  std::string logDir;       // LOGDIR, else "/var/log/TAVserver"
  std::string spoolDir;     // SPOOLDIR, else "/var/spool/TAVserver"
  std::string projectsDir;  // PROJECTSDIR, else "/var/TAVserver/projects"
  std::string exportDir;    // EXPORTDIR, else "/var/TAVserver/export"
  std::string httpDir;      // HTTPDIR, else "/var/TAVserver/http"
  bool atapiRawDevices = false;
  // Where a tool that is not found in binDir is looked for, in this order.
  std::vector<std::string> toolSearchDirs;

  // Reads the variables above from the process environment; the ATAPI
  // default is true exactly when the first line of `procVersion` (at most
  // 1023 bytes) begins with "Linux version 2.6.".
  static KeyEnvironment fromProcess(std::string configDir, const std::string& procVersion,
                                    std::vector<std::string> toolSearchDirs);
};

// The kKeyCount items of the key table with their defaults, all four values
// set to the default and no line; in table order.
std::vector<ConfigItem> defaultItems(const KeyEnvironment& env);

// One key of the table as the manual page of the configuration file shows
// it: its type ("Boolean", "Integer" or "String"), its default as the file
// writes it (computed from `env` as defaultItems does; the kernel-dependent
// ATAPI default in words) and what it does.
struct KeyDoc {
  std::string key;
  std::string type;
  std::string defaultText;
  std::string meaning;
};
std::vector<KeyDoc> keyDocs(const KeyEnvironment& env);

}  // namespace tav
