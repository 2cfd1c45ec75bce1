/*
 * Keeps the daemon's settings in one table, sorted by name without regard to case, along with a
 * few cached fields and the most pressing error. An item has a configured, an active and an editor
 * value; activation copies configured to active and refreshes the cached fields. The constructor
 * works out the paths and runs load(), which fills in the defaults before the files are read.
 * Readers share stateMutex_ and writers hold it alone; methods ending in Locked expect the caller
 * to hold it. The error slot has a mutex of its own.
 */
#include "config/config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/key_table.h"
#include "config/system_ids.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/string.h"
#include "log/log.h"

namespace tav {

namespace {
// The item table once held 200 slots; a configuration file full of device
// lines must not be able to grow it without end.
constexpr size_t kMaxItems = 200;
constexpr const char* kDaemonAccount = "tavserve";

bool lessIgnoringCase(const ConfigItem& item, std::string_view key) {
  return compareIgnoreCase(item.name, key) < 0;
}
}  // namespace

// Later sources win: /etc/TAVserver, then CONFIGDIR, then TAVserverConfig, then the command line.
// With TAVserverConfig set to /opt/tav/test.conf/ the file is /opt/tav/test.conf and the directory
// /opt/tav.
ConfigPaths ConfigPaths::resolve(std::string_view commandLineFile) {
  ConfigPaths paths;
  const char* dir = std::getenv("CONFIGDIR");
  paths.configDir = dir ? dir : "/etc/TAVserver";
  paths.configFile = joinPath(paths.configDir, "config");
  if (const char* file = std::getenv("TAVserverConfig")) {
    paths.configFile = stripTrailingSlashes(file);
    size_t slash = paths.configFile.rfind('/');
    paths.configDir = slash == std::string::npos || slash == 0 ? "/" : paths.configFile.substr(0, slash);
  }
  // This replaces the file alone; configDir, and with it the accounts, greeting and waitForCD
  // files, keeps its earlier value.
  if (!commandLineFile.empty()) paths.configFile = std::string(commandLineFile);
  return paths;
}

Config::Config(std::string commandLineFile, SystemFiles systemFiles)
    : systemFiles_(std::move(systemFiles)),
      paths_(ConfigPaths::resolve(commandLineFile)),
      accountsFile_(joinPath(paths_.configDir, "accounts")),
      greetingFile_(joinPath(paths_.configDir, "greeting")),
      waitForCDFile_(joinPath(paths_.configDir, "waitForCD")) {
  try {
    load();
  } catch (const Exception& e) {
    // Start-up goes on with what was set up so far; the daemon has no log
    // file yet, so standard output is where the administrator looks.
    std::printf("Config::load(): %s\n", e.message().c_str());
    std::fflush(stdout);
  }
}

void Config::load() {
  {
    // The block ends the lock before the files are read: stateMutex_ is not recursive, so a public
    // method such as addItem called while it is held would deadlock.
    std::unique_lock lock(stateMutex_);
    KeyEnvironment env =
        KeyEnvironment::fromProcess(paths_.configDir, systemFiles_.procVersion, systemFiles_.toolSearchDirs);
    for (ConfigItem& item : defaultItems(env)) addItemLocked(std::move(item));
    refreshCachedLocked();
    resolveDaemonIds();
  }
  try {
    readFiles();
  } catch (const Exception& e) {
    // A failure in the files is recorded, not passed on, so the password step below still runs.
    setError(100, e.message());
  }
  replaceBuiltInPassword();
}

// The two lookups are independent: if the account is missing from one file, only that id falls
// back to 0, and the name kept with it is changed to match.
void Config::resolveDaemonIds() {
  if (std::optional<int> id = findIdByName(systemFiles_.groupFile, kDaemonAccount)) {
    fields_.gid = static_cast<gid_t>(*id);
  } else {
    fields_.gid = 0;
    fields_.group = groupName(0);
  }
  if (std::optional<int> id = findIdByName(systemFiles_.passwdFile, kDaemonAccount)) {
    fields_.uid = static_cast<uid_t>(*id);
  } else {
    fields_.uid = 0;
    fields_.user = userName(0);
  }
}

// ---- Table ----

const ConfigItem* Config::findLocked(std::string_view key) const {
  // lower_bound gives the first item not less than the key, which may be a different one, hence
  // the second comparison. The pointer is good only while the lock is held, since an insertion can
  // move the items.
  auto it = std::lower_bound(items_.begin(), items_.end(), key, lessIgnoringCase);
  if (it == items_.end() || compareIgnoreCase(it->name, key) != 0) return nullptr;
  return &*it;
}

ConfigItem* Config::findLocked(std::string_view key) {
  return const_cast<ConfigItem*>(std::as_const(*this).findLocked(key));
}

const ConfigItem& Config::itemLocked(std::string_view key) const {
  const ConfigItem* item = findLocked(key);
  if (!item) throw Exception(std::string(key) + " does not exist");
  return *item;
}

ConfigItem& Config::itemLocked(std::string_view key) {
  return const_cast<ConfigItem&>(std::as_const(*this).itemLocked(key));
}

const ConfigItem& Config::itemAtLocked(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size())
    throw Exception::format("invalid item index %d", index);
  return items_[static_cast<size_t>(index)];
}

ConfigItem& Config::itemAtLocked(int index) {
  return const_cast<ConfigItem&>(std::as_const(*this).itemAtLocked(index));
}

template <class T>
const T& Config::activeLocked(std::string_view key, const char* reader) const {
  // get_if gives null when the item holds another type, so asking for an int by a key that holds
  // text throws instead of converting.
  const T* value = std::get_if<T>(&itemLocked(key).activeValue);
  if (!value) throw Exception(std::string("invalid item in ") + reader);
  return *value;
}

void Config::addItemLocked(ConfigItem item) {
  // Inserting at the lower bound keeps the order the binary search relies on, and Debug after
  // debug is refused as a duplicate. An insertion shifts the later items, so an index obtained
  // before it may name a different item afterwards.
  auto it = std::lower_bound(items_.begin(), items_.end(), item.name, lessIgnoringCase);
  if (it != items_.end() && compareIgnoreCase(it->name, item.name) == 0)
    throw Exception(item.name + " already exists");
  if (items_.size() >= kMaxItems) throw Exception(item.name + ": too many configuration items");
  items_.insert(it, std::move(item));
}

void Config::addItem(ConfigItem item) {
  std::unique_lock lock(stateMutex_);
  addItemLocked(std::move(item));
}

// ---- Readers ----

std::string Config::getActiveValue(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  return activeLocked<std::string>(key, "getActiveValue");
}

int Config::getActiveInt(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  return activeLocked<int>(key, "getActiveInt");
}

bool Config::getActiveBoolean(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  return activeLocked<bool>(key, "getActiveBoolean");
}

bool Config::getEditorBoolean(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  const bool* value = std::get_if<bool>(&itemLocked(key).editorValue);
  if (!value) throw Exception("invalid item in getEditorBoolean");
  return *value;
}

int Config::indexOf(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  return static_cast<int>(&itemLocked(key) - items_.data());
}

std::optional<int> Config::findIndex(std::string_view key) const {
  std::shared_lock lock(stateMutex_);
  const ConfigItem* item = findLocked(key);
  if (!item) return std::nullopt;
  return static_cast<int>(item - items_.data());
}

int Config::itemCount() const {
  std::shared_lock lock(stateMutex_);
  return static_cast<int>(items_.size());
}

ConfigItem Config::item(int index) const {
  std::shared_lock lock(stateMutex_);
  return itemAtLocked(index);
}

std::vector<ConfigItem> Config::items() const {
  std::shared_lock lock(stateMutex_);
  return items_;
}

std::string Config::itemText(int index) const {
  std::shared_lock lock(stateMutex_);
  const ConfigItem& item = itemAtLocked(index);
  return item.name + "=" + valueText(item.configuredValue);
}

std::string Config::toolPathLocked(std::string_view tool) const {
  std::string name(tool);
  std::string key = name + "Path";
  // mkisofs and readcd keep their internal path even in simulation. Otherwise simulation prefers a
  // SimulationPath item, if there is one, and falls back to the plain key: cdrecord then reads
  // cdrecordSimulationPath or cdrecordPath, and cdrecordInternalPath without simulation.
  if (tool == "mkisofs" || tool == "readcd") {
    key = name + "InternalPath";
  } else if (activeLocked<bool>("simulation", "getActiveBoolean")) {
    if (findLocked(name + "SimulationPath")) key = name + "SimulationPath";
  } else if (tool == "cdrdao" || tool == "cdrecord") {
    key = name + "InternalPath";
  }
  return activeLocked<std::string>(key, "getActiveValue");
}

std::string Config::toolPath(std::string_view tool) const {
  std::shared_lock lock(stateMutex_);
  return toolPathLocked(tool);
}

// ---- Item values ----

void Config::resetEditor() {
  std::unique_lock lock(stateMutex_);
  for (ConfigItem& item : items_) item.resetEditor();
}

void Config::applyEditor() {
  std::unique_lock lock(stateMutex_);
  for (ConfigItem& item : items_) item.applyEditor();
}

void Config::setEditorText(int index, std::string_view text) {
  std::unique_lock lock(stateMutex_);
  itemAtLocked(index).setEditorText(text);
}

void Config::setMessage(int index, std::string message) {
  std::unique_lock lock(stateMutex_);
  itemAtLocked(index).message = std::move(message);
}

void Config::clearMessages() {
  std::unique_lock lock(stateMutex_);
  for (ConfigItem& item : items_) item.message.clear();
}

void Config::setConfiguredValue(std::string_view key, ConfigValue value) {
  std::unique_lock lock(stateMutex_);
  ConfigItem& item = itemLocked(key);
  // Comparing the variant indexes keeps an item's type fixed, which the typed readers depend on.
  // They do not see the new value until it is activated.
  if (value.index() != item.activeValue.index()) throw Exception("invalid item in setConfiguredValue");
  item.configuredValue = std::move(value);
}

void Config::activateConfiguredLocked() {
  for (ConfigItem& item : items_) item.activeValue = item.configuredValue;
  // Done under the same lock, so whoever takes the lock sees the active values and the cached
  // fields change together.
  refreshCachedLocked();
}

void Config::activateConfigured() {
  {
    // Released before pushLogSettings, which locks stateMutex_ again and would deadlock otherwise.
    std::unique_lock lock(stateMutex_);
    activateConfiguredLocked();
  }
  pushLogSettings();
}

void Config::refreshCachedLocked() {
  fields_.debugTopics = activeLocked<std::string>("debug", "getActiveValue");
  fields_.logLevel = activeLocked<int>("logLevel", "getActiveInt");
  fields_.maxMBytesInSpoolDir = activeLocked<int>("maxMBytesInSpoolDir", "getActiveInt");
  fields_.maxMBytesPerSession = activeLocked<int>("maxMBytesPerSession", "getActiveInt");
  fields_.reservedMBytes = activeLocked<int>("reservedMBytes", "getActiveInt");
  fields_.supportForm = activeLocked<bool>("supportForm", "getActiveBoolean");
}

void Config::pushLogSettings() {
  LogSettings settings;
  {
    std::shared_lock lock(stateMutex_);
    settings.level = fields_.logLevel;
    settings.logDir = activeLocked<std::string>("logDir", "getActiveValue");
    settings.debugTopics = fields_.debugTopics;
    settings.memoryLog = fields_.supportForm;
  }
  // Called after the lock is released, so the log's own work cannot hold up users of the table.
  Log::instance().configure(settings);
}

// ---- Fields ----

std::string Config::toolIdentification(ToolId tool) const {
  std::shared_lock lock(stateMutex_);
  return fields_.toolIds[static_cast<size_t>(tool)];
}

void Config::setToolIdentification(ToolId tool, std::string text) {
  std::unique_lock lock(stateMutex_);
  fields_.toolIds[static_cast<size_t>(tool)] = std::move(text);
}

// ---- Error slot ----

bool Config::setError(int priority, std::string text, std::string help) {
  std::lock_guard lock(errorMutex_);
  // An equal priority does not replace the first error: with 100 stored, another 100 is refused
  // and 101 gets in.
  if (priority <= error_.priority) return false;
  error_ = ConfigError{std::move(text), std::move(help), priority};
  return true;
}

ConfigError Config::error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

bool Config::clearErrorIf(const std::function<bool(const ConfigError&)>& when) {
  std::lock_guard lock(errorMutex_);
  // The test and the clearing happen under one lock, so no newer error can slip in between. The
  // callback must not call setError or error(), which lock the same mutex.
  if (!when(error_)) return false;
  error_ = ConfigError{};
  return true;
}

// ---- Users and groups ----

int Config::groupId(std::string_view name) const {
  std::optional<int> id = findIdByName(systemFiles_.groupFile, name);
  if (!id) throw Exception("Unknown group: " + std::string(name));
  return *id;
}

int Config::userId(std::string_view name) const {
  std::optional<int> id = findIdByName(systemFiles_.passwdFile, name);
  if (!id) throw Exception("Unknown user: " + std::string(name));
  return *id;
}

std::string Config::groupName(int id) const {
  // An id without an entry becomes its decimal text, such as "1234", so the caller gets something
  // to show in either case.
  return findNameById(systemFiles_.groupFile, id).value_or(std::to_string(id));
}

std::string Config::userName(int id) const {
  return findNameById(systemFiles_.passwdFile, id).value_or(std::to_string(id));
}

}  // namespace tav
