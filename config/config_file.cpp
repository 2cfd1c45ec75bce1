// Reading the configuration files: the line syntax (config_syntax.h) feeds
// `set`, which knows the items, the device items and the plain-field keys.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/config.h"
#include "config/config_syntax.h"
#include "foundation/exception.h"
#include "foundation/string.h"
#include "foundation/text.h"
#include "log/log.h"

namespace tav {

namespace {

bool sameKey(std::string_view a, std::string_view b) { return compareIgnoreCase(a, b) == 0; }

// The whole file into `text`; 0, or the errno of the failure.
int readText(const std::string& path, std::string& text) {
  text.clear();
  FILE* in = std::fopen(path.c_str(), "re");
  if (!in) return errno;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  int error = std::ferror(in) ? (errno ? errno : EIO) : 0;
  std::fclose(in);
  return error;
}

bool missingOrEmpty(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) != 0 || status.st_size == 0;
}

// The decimal rule of the plain-field keys: an optional sign and digits,
// nothing else; a number that does not fit is as invalid as a letter.
int parseDecimal(std::string_view value) {
  bool negative = !value.empty() && value.front() == '-';
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) value.remove_prefix(1);
  long long number = 0;
  const char* end = value.data() + value.size();
  auto [ptr, error] = std::from_chars(value.data(), end, number);
  // from_chars would take a second sign; the rule allows only one.
  if (value.empty() || value.front() == '-' || error != std::errc() || ptr != end)
    throw Exception("invalid integer value");
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) throw Exception("invalid integer value");
  return static_cast<int>(number);
}

void logLine(int level, const char* text) { Log::instance().log(level, text); }

}  // namespace

void Config::readFiles() {
  std::exception_ptr failure;
  {
    std::unique_lock lock(stateMutex_);
    try {
      readFilesLocked();
    } catch (const Exception&) {
      // The log settings follow whatever was read before the failure.
      failure = std::current_exception();
    }
  }
  pushLogSettings();
  if (failure) std::rethrow_exception(failure);
}

void Config::readFilesLocked() {
  createMissingFilesLocked();
  const std::string& file = paths_.configFile;
  Log::instance().logf(kLogConnection, "Reading config file %s...", file.c_str());
  fields_.readingMainFile = true;
  std::string text;
  if (readText(file, text) != 0) throw Exception("Cannot open the config file " + file);
  for (ConfigItem& item : items_) {
    item.line = -1;
    item.resetEditor();
    item.message.clear();
  }
  fields_.writerCount = 0;
  readLinesLocked(file, text);

  std::string rootFile = file + "-root";
  Log::instance().logf(kLogConnection, "Reading root config file %s-root...", file.c_str());
  fields_.readingMainFile = false;
  int rootError = readText(rootFile, text);
  if (rootError == 0) readLinesLocked(rootFile, text);
  activateConfiguredLocked();
  // A missing root file is normal; one that exists but cannot be read is
  // reported after the main file has been put in force.
  if (rootError != 0 && rootError != ENOENT) throw Exception("Cannot open the config file " + rootFile);
}

void Config::readLinesLocked(const std::string& file, std::string_view text) {
  forEachConfigLine(text, [&](const ConfigLine& line) {
    try {
      setLocked(line.number, line.key, line.value);
    } catch (const Exception& e) {
      // Only the first error is stored and logged; the rest of the file
      // still applies.
      std::string message = "Error in " + file + ": line " + std::to_string(line.number) + ": \"" +
                            std::string(line.key) + "=" + std::string(line.value) + "\": " + e.message();
      if (setError(100, message, e.help())) Log::instance().log(kLogError, message);
    }
  });
}

void Config::createMissingFilesLocked() {
  struct DefaultFile {
    const std::string& path;
    void (Config::*create)() const;
  };
  const DefaultFile files[] = {
      {paths_.configFile, &Config::createConfigFileLocked},
      {greetingFile_, &Config::createGreetingFile},
      {waitForCDFile_, &Config::createWaitForCDFile},
  };
  for (const DefaultFile& file : files) {
    if (!missingOrEmpty(file.path)) continue;
    try {
      (this->*file.create)();
    } catch (const Exception& e) {
      if (setError(100, e.message())) Log::instance().log(kLogError, e.message());
    }
  }
}

void Config::set(int lineNumber, std::string_view key, std::string_view value) {
  std::unique_lock lock(stateMutex_);
  setLocked(lineNumber, key, value);
}

void Config::setLocked(int lineNumber, std::string_view key, std::string_view value) {
  // Per-writer speeds are device items now.
  if (sameKey(key, "maxSpeed") || sameKey(key, "maxVerifySpeed")) return;
  if (sameKey(key, "maxOpenSessions") && sameKey(value, "auto")) value = "3";
  if (ConfigItem* item = findLocked(key)) {
    if (item->line >= 0) throw Exception::format("%s already set in line %d", std::string(key).c_str(), item->line);
    item->configuredValue = item->parse(value);
    item->line = lineNumber;
    return;
  }
  if (key.starts_with("device.")) {
    // The creating line does not count as setting the item.
    addItemLocked(ConfigItem(std::string(key), parseConfigInteger(value)));
    return;
  }
  if (!setPlainFieldLocked(key, value)) throw Exception("unknown symbol");
}

bool Config::setPlainFieldLocked(std::string_view key, std::string_view value) {
  using Apply = void (*)(Config&, std::string_view);
  struct PlainKey {
    std::string_view key;
    Apply apply;
  };
  static const PlainKey kPlainKeys[] = {
      {"cdrecordDevArg", [](Config&, std::string_view) { logLine(2, "CDwriters line found -> ignored"); }},
      {"CDwriter", [](Config&, std::string_view) { logLine(2, "CDwriters line found -> ignored"); }},
      {"CDwriters", [](Config&, std::string_view) { logLine(2, "CDwriters line found -> ignored"); }},
      {"CDROM", [](Config&, std::string_view) { logLine(2, "CDROMs line found"); }},
      {"CDROMs", [](Config&, std::string_view) { logLine(2, "CDROMs line found"); }},
      {"eMailOnError", [](Config& c, std::string_view v) { c.fields_.eMailOnError = std::string(v); }},
      {"group",
       [](Config& c, std::string_view v) {
         if (c.fields_.readingMainFile) return;  // only root decides whom the daemon runs as
         c.fields_.gid = static_cast<gid_t>(c.groupId(v));
         c.fields_.group = std::string(v);
         Log::instance().logf(kLogConnection, "group = %s, gid = %d", c.fields_.group.c_str(), static_cast<int>(c.fields_.gid));
       }},
      {"homeDir", [](Config&, std::string_view v) { ::setenv("HOME", std::string(v).c_str(), 1); }},
      {"imageFile", [](Config&, std::string_view) { throw Exception("now internal, remove line"); }},
      {"imageOnTheFly", [](Config& c, std::string_view v) { c.fields_.imageOnTheFly = parseBoolean(v); }},
      {"laser", [](Config& c, std::string_view v) { c.fields_.laser = parseBoolean(v); }},
      {"logRequests", [](Config& c, std::string_view v) { c.raiseLogLevelLocked(v, 3); }},
      {"logVerbose", [](Config& c, std::string_view v) { c.raiseLogLevelLocked(v, 4); }},
      {"logSubProcess", [](Config& c, std::string_view v) { c.raiseLogLevelLocked(v, 5); }},
      {"maxCopies", [](Config& c, std::string_view v) { c.fields_.maxCopies = parseDecimal(v); }},
      {"maxStoreMBs",
       [](Config&, std::string_view) { throw Exception(": use maxMBytesInSpoolDir (see TAVserver/config.eg)"); }},
      {"organization", [](Config& c, std::string_view v) { c.fields_.organization = std::string(v); }},
      {"removeSessions", [](Config& c, std::string_view v) { c.fields_.removeSessions = parseBoolean(v); }},
      {"statusPortNo",
       [](Config& c, std::string_view v) {
         int port = parseDecimal(v);
         // A port outside 16 bits would silently become another port.
         if (port < 0 || port > 65535) throw Exception("invalid integer value");
         c.fields_.statusPortNo = static_cast<uint16_t>(port);
       }},
      {"user",
       [](Config& c, std::string_view v) {
         if (c.fields_.readingMainFile) return;
         c.fields_.uid = static_cast<uid_t>(c.userId(v));
         c.fields_.user = std::string(v);
         Log::instance().logf(kLogConnection, "user = %s, uid = %d", c.fields_.user.c_str(), static_cast<int>(c.fields_.uid));
       }},
      {"waitForCD", [](Config& c, std::string_view v) { c.fields_.waitForCD = parseDecimal(v); }},
  };
  for (const PlainKey& plain : kPlainKeys) {
    if (!sameKey(plain.key, key)) continue;
    plain.apply(*this, value);
    return true;
  }
  return false;
}

void Config::raiseLogLevelLocked(std::string_view value, int level) {
  // Compared with the level in force, as before; but a level set higher in
  // the file is never lowered by these switches.
  if (!parseBoolean(value) || fields_.logLevel >= level) return;
  int& configured = std::get<int>(itemLocked("logLevel").configuredValue);
  configured = std::max(configured, level);
}

}  // namespace tav
