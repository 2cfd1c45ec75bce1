// Config holds every setting of the server: the typed items of the key table
// (four values each, see ConfigItem), the plain fields that are not items,
// the paths of the configuration files and the error slot the web pages
// show. The daemon makes one and passes it by reference to its services;
// tests make their own.
// Threads: every operation is thread-safe. Items and fields are guarded by a
// reader/writer lock and read as copies, so a page rendered while a reload
// rewrites the values never sees a text half changed; the error slot has a
// mutex of its own, always taken after the state lock. The log is called
// while the state lock is held and never calls back.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_item.h"
#include "config/writer_record.h"

namespace tav {

// The administrator password built into the server. readPassword gives it
// when the file "password" cannot be read; start-up replaces it at once with
// a random one, so it never stays a valid password.
inline constexpr std::string_view kDefaultAdminPassword = "marigold";

// The files the configuration reads besides its own; tests point them at
// files of their own.
struct SystemFiles {
  std::string groupFile = "/etc/group";
  std::string passwdFile = "/etc/passwd";
  std::string procVersion = "/proc/version";
  // Searched, in this order, for a tool that is not in BINDIR.
  std::vector<std::string> toolSearchDirs = {"/usr/bin", "/usr/local/bin"};
  // What the writer detection reads: the mounted file systems, the IDE
  // drives ("<dir>/hd<letter>/media") and the directory of the device nodes
  // ("/dev/scd<n>", "/dev/sr<n>").
  std::string procMounts = "/proc/mounts";
  std::string procIdeDir = "/proc/ide";
  std::string deviceDir = "/dev";
  // The device files a cdrecord with the resource-manager patch opens
  // through the resource manager; the daemon's user must reach them.
  std::vector<std::string> resmgrFiles = {"/var/run/.resmgr_socket"};
};

// Where the configuration lives: CONFIGDIR (or "/etc/TAVserver") with its
// file "config"; TAVserverConfig names the file and so the directory; a
// file named on the command line replaces the file only.
struct ConfigPaths {
  std::string configDir;
  std::string configFile;
  static ConfigPaths resolve(std::string_view commandLineFile);
};

// The first error: the text (HTML allowed), its help (a web path or a short
// hint) and its priority.
struct ConfigError {
  std::string text;
  std::string help;
  int priority = 0;
};

// The tools whose name and version the tool checks record for the about page.
enum class ToolId { kCdrdao, kCdrecord, kDvdRwTools, kMkisofs, kMpg123, kOgg123, kSox };
inline constexpr int kToolIdCount = 7;

// One line of the generated configuration: a section title (name only) or
// a setting with its value as the file writes it.
struct GeneratedLine {
  bool section = false;
  std::string name;
  std::string value;
};

class Config {
 public:
  // Builds the table, reads the files (readFiles) and makes sure the
  // administrator password is not the built-in one. Never throws: a failure
  // of readFiles becomes the first error (priority 100); a failure after it
  // (storing the new password) is written to standard output as
  // "Config::load(): " + message, and the object stays usable.
  explicit Config(std::string commandLineFile, SystemFiles systemFiles = {});
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // ---- Loading (config_file.cpp) ----

  // Creates a missing or empty configuration, greeting or waitForCD file
  // with its default contents, reads the configuration file and then the
  // root file (configFile + "-root", optional) and puts the configured
  // values in force; the log settings are pushed to Log::instance() at the
  // end. Errors of single lines never stop reading: the first one becomes
  // the first error. Throws "Cannot open the config file %s" when the file
  // (or an existing root file) cannot be read.
  void readFiles();
  // Applies one configuration-file line. Throws the line's error ("unknown
  // symbol", "%s already set in line %d", "invalid integer <%s>", ...).
  void set(int lineNumber, std::string_view key, std::string_view value);
  // Inserts in name order; throws "%s already exists" for a name already
  // present (letter case ignored) and "%s: too many configuration items"
  // past 200 items.
  void addItem(ConfigItem item);

  // ---- Readers; lookup ignores letter case ----
  // Each throws "<key> does not exist" for an unknown key and
  // "invalid item in <reader>" when the item has another type.

  std::string getActiveValue(std::string_view key) const;
  int getActiveInt(std::string_view key) const;
  bool getActiveBoolean(std::string_view key) const;
  bool getEditorBoolean(std::string_view key) const;
  int indexOf(std::string_view key) const;
  // The same without the exception: nothing for an unknown key (a posted
  // form may carry fields that are no items).
  std::optional<int> findIndex(std::string_view key) const;

  int itemCount() const;
  // A copy of the item at `index`; throws "invalid item index %d".
  ConfigItem item(int index) const;
  // A copy of the whole table, in table order.
  std::vector<ConfigItem> items() const;
  // "%s=%s": name and configured value ("on"/"off" for booleans); throws as item().
  std::string itemText(int index) const;
  // The configured path of an external tool given by its base name:
  // "mkisofs" and "readcd" take <tool>InternalPath; with `simulation` on,
  // <tool>SimulationPath when it exists, else <tool>Path; otherwise
  // "cdrdao" and "cdrecord" take <tool>InternalPath and all others
  // <tool>Path. Throws as getActiveValue for the chosen key.
  std::string toolPath(std::string_view tool) const;

  // ---- Item values, for the editor and the reload ----

  // editorValue = configuredValue for every item.
  void resetEditor();
  // configuredValue = editorValue for every item but "password".
  void applyEditor();
  // Parses `text` by the item's type into its editor value; throws the
  // parse error, or "invalid item index %d".
  void setEditorText(int index, std::string_view text);
  void setMessage(int index, std::string message);
  void clearMessages();
  // Sets the configured value of an item (the tool probes override what the
  // file said); throws "<key> does not exist" or, when the value has
  // another type, "invalid item in setConfiguredValue".
  void setConfiguredValue(std::string_view key, ConfigValue value);
  // activeValue = configuredValue for every item; the cached fields follow
  // and the log settings are pushed.
  void activateConfigured();

  // ---- Error slot ----

  // Stores the error when `priority` is higher than the stored one; returns
  // whether it did.
  bool setError(int priority, std::string text, std::string help = "");
  // Text, help and priority read together.
  ConfigError error() const;
  std::string errorText() const { return error().text; }
  std::string errorHelp() const { return error().help; }
  int errorPriority() const { return error().priority; }
  // Empties the slot (texts empty, priority 0) when `when` holds for it;
  // returns whether it did.
  bool clearErrorIf(const std::function<bool(const ConfigError&)>& when);

  // ---- Administrator password (password.cpp) ----

  // The first line of the file "password": the bytes up to the first one
  // below 32. kDefaultAdminPassword when the file cannot be read.
  std::string readPassword() const;
  // The same, but nothing when the file cannot be read (the editor accepts
  // no password then).
  std::optional<std::string> storedPassword() const;
  // Replaces the file "password" (mode 0600 when new) with `text`, no line
  // feed, then gives it to uid/gid when possible. Throws
  // "Cannot write password to %s".
  void writePassword(std::string_view text) const;

  // ---- Users and groups from the injected passwd and group files ----

  // Throw "Unknown group: %s" / "Unknown user: %s".
  int groupId(std::string_view name) const;
  int userId(std::string_view name) const;
  // The id's decimal digits when it is not found.
  std::string groupName(int id) const;
  std::string userName(int id) const;

  // ---- Generated texts and default files (config_text.cpp) ----

  // The settings in force, section by section; `withServerIds` adds the
  // group and user lines (a file has them, the page "/config.html" not).
  std::vector<GeneratedLine> configLines(bool withServerIds) const;
  // The body of a new configuration file.
  std::string renderConfig() const;
  // Throws "Cannot create configFile %s".
  void createConfigFile() const;
  // Both throw "Cannot create %s".
  void createGreetingFile() const;
  void createWaitForCDFile() const;
  // ---- Plain fields ----

  const std::string& configDir() const { return paths_.configDir; }
  const std::string& configFile() const { return paths_.configFile; }
  const std::string& accountsFile() const { return accountsFile_; }
  const std::string& greetingFile() const { return greetingFile_; }
  const std::string& waitForCDFile() const { return waitForCDFile_; }
  const SystemFiles& systemFiles() const { return systemFiles_; }

  std::string toolIdentification(ToolId tool) const;
  int writerCount() const { return get(&Fields::writerCount); }
  std::string mimeTypes() const { return get(&Fields::mimeTypes); }
  std::string debugTopics() const { return get(&Fields::debugTopics); }
  // Empty when the key is not set.
  std::string eMailOnError() const { return get(&Fields::eMailOnError); }
  gid_t gid() const { return get(&Fields::gid); }
  std::string group() const { return get(&Fields::group); }
  bool imageOnTheFly() const { return get(&Fields::imageOnTheFly); }
  bool laser() const { return get(&Fields::laser); }
  int logLevel() const { return get(&Fields::logLevel); }
  int maxCopies() const { return get(&Fields::maxCopies); }
  int maxMBytesInSpoolDir() const { return get(&Fields::maxMBytesInSpoolDir); }
  int maxMBytesPerSession() const { return get(&Fields::maxMBytesPerSession); }
  int reservedMBytes() const { return get(&Fields::reservedMBytes); }
  int maxWriterSpeed() const { return get(&Fields::maxWriterSpeed); }
  bool mkisofsWithUTF8() const { return get(&Fields::mkisofsWithUTF8); }
  std::string organization() const { return get(&Fields::organization); }
  bool removeSessions() const { return get(&Fields::removeSessions); }
  uint16_t statusPortNo() const { return get(&Fields::statusPortNo); }
  bool supportForm() const { return get(&Fields::supportForm); }
  uid_t uid() const { return get(&Fields::uid); }
  std::string user() const { return get(&Fields::user); }
  bool readingMainFile() const { return get(&Fields::readingMainFile); }
  int waitForCD() const { return get(&Fields::waitForCD); }

  // Set by the tool checks, the writer detection, the reload and the
  // account tools.
  void setToolIdentification(ToolId tool, std::string text);
  void setWriterCount(int count) { put(&Fields::writerCount, count); }
  void setMimeTypes(std::string text) { put(&Fields::mimeTypes, std::move(text)); }
  void setMaxWriterSpeed(int speed) { put(&Fields::maxWriterSpeed, speed); }
  void setMkisofsWithUTF8(bool on) { put(&Fields::mkisofsWithUTF8, on); }
  void setSupportForm(bool on) { put(&Fields::supportForm, on); }

  // ---- Writer table (writer_table.cpp, writer_detection.cpp) ----

  // The first writerCount records, in writer order.
  std::vector<WriterRecord> writers() const;
  // Writer `index` (0-based); throws "invalid writer %d" past writerCount.
  WriterRecord writer(int index) const;
  // Replaces the table (at most kMaxWriterRecords records are kept) and
  // sets writerCount to their number.
  void setWriters(std::vector<WriterRecord> writers);
  // Set by the detection when some unmounted drive reads CDs, so media can
  // be copied.
  bool copyFlag() const { return get(&Fields::copyFlag); }
  void setCopyFlag(bool on) { put(&Fields::copyFlag, on); }

  // Finds the drives and fills the writer table and the device. items (see
  // WriterDetection). Throws the configuration error that explains why no
  // usable drive was found, e.g. "Cannot autodetect a writer.".
  void detectWriters();
  // For every writer in order, a non-empty inquire() replaces its
  // description. Throws as inquire.
  void identifyWriters();
  // Vendor, model and revision as `cdrecord dev=<deviceArgument> -inq`
  // reports them, joined by blanks. Throws "Error running cdrecord dev=%s
  // -inq" when the tool fails.
  std::string inquire(const std::string& deviceArgument) const;
  // ---- Reload and environment checks (reload.cpp, environment_checks.cpp) ----

  // Rereads the files and checks the machine: user and group, directories,
  // tools, file access, the writers and their raw devices. The first
  // failure becomes the first error (priority 100, with its help) and ends
  // the checks. Runs on one thread at a time, while no command connection
  // is open. Never throws.
  void reload();
  // Checks one external tool; flags: 1 = its internal copy must be readable
  // and it must run as root, 4 = it must run as root, 2 = nothing more.
  // Throws "Cannot read the required tool %s", "The tool %s (%s) does not
  // exist", "Cannot run %s as root" or "Cannot find %s", each with its help.
  void checkTool(std::string_view tool, int flags) const;
  // Unless the daemon runs as root, the user must read and write `path`;
  // throws "The user \"%s\" cannot read and/or write the %s \"%s\"".
  void checkAccess(std::string_view label, const std::string& path) const;
  // Outside simulation, gives every writer's raw device to the daemon's
  // user and checks that it can read and write it. Throws "The raw device
  // %s does not exist!" or "Cannot read and/or write the raw device %s!".
  void checkRawDevices() const;
  // Takes gracetime 2 and cdrecordWantsTAO from cdrecord's help text (into
  // the configured values). Throws when cdrecord cannot be started.
  void probeCdrecordHelp();

  // ---- Tool checks (tool_checks.cpp); each throws its configuration error ----

  // The mkisofs identification and mkisofsWithUTF8.
  void testMkisofs();
  // The cdrecord identification; refuses a modified build unless
  // tryPatchedCdrecord; then the resource-manager check.
  void checkCdrecordVersion();
  void checkForResMgrPatch(const std::string& versionText);
  // The DVD tools' identification; refuses growisofs before 5.10.
  void checkGrowisofsVersion();
  void checkMpg123();
  // The version text of ogg123 (the reload refuses "1.0rc").
  std::string checkOgg123();
  void checkSox();

 private:
  struct Fields {
    std::array<std::string, kToolIdCount> toolIds = {"", "cdrecord", "", "mkisofs", "", "", ""};
    int writerCount = 0;
    std::string mimeTypes;
    std::string debugTopics;
    std::string eMailOnError;
    gid_t gid = 0;
    std::string group = "tavserve";
    bool imageOnTheFly = true;
    bool laser = true;
    int logLevel = 1;
    int maxCopies = 10;
    int maxMBytesInSpoolDir = 0;
    int maxMBytesPerSession = 0;
    int reservedMBytes = 0;
    int maxWriterSpeed = 8;
    bool mkisofsWithUTF8 = false;
    std::string organization = "unknown";
    bool removeSessions = false;
    uint16_t statusPortNo = 0;
    bool supportForm = true;
    uid_t uid = 0;
    std::string user = "tavserve";
    bool readingMainFile = true;
    int waitForCD = 10;
    std::vector<WriterRecord> writers;  // writerCount of them are valid
    bool copyFlag = false;
  };

  template <class T>
  T get(T Fields::*field) const {
    std::shared_lock lock(stateMutex_);
    return fields_.*field;
  }
  template <class T>
  void put(T Fields::*field, T value) {
    std::unique_lock lock(stateMutex_);
    fields_.*field = std::move(value);
  }

  // Construction steps after the table (config.cpp, password.cpp).
  void load();
  void resolveDaemonIds();
  void replaceBuiltInPassword();

  // The functions below expect stateMutex_ to be held (shared for the
  // const ones, exclusive for the others).
  const ConfigItem* findLocked(std::string_view key) const;
  ConfigItem* findLocked(std::string_view key);
  const ConfigItem& itemLocked(std::string_view key) const;
  ConfigItem& itemLocked(std::string_view key);
  const ConfigItem& itemAtLocked(int index) const;
  ConfigItem& itemAtLocked(int index);
  template <class T>
  const T& activeLocked(std::string_view key, const char* reader) const;
  std::string toolPathLocked(std::string_view tool) const;
  void addItemLocked(ConfigItem item);
  void setLocked(int lineNumber, std::string_view key, std::string_view value);
  bool setPlainFieldLocked(std::string_view key, std::string_view value);
  void raiseLogLevelLocked(std::string_view value, int level);
  void readFilesLocked();
  void readLinesLocked(const std::string& file, std::string_view text);
  void createMissingFilesLocked();
  void activateConfiguredLocked();
  void refreshCachedLocked();
  std::vector<GeneratedLine> configLinesLocked(bool withServerIds) const;
  std::string renderConfigLocked() const;
  void createConfigFileLocked() const;
  void pushLogSettings();

  const SystemFiles systemFiles_;
  const ConfigPaths paths_;
  const std::string accountsFile_;
  const std::string greetingFile_;
  const std::string waitForCDFile_;

  mutable std::shared_mutex stateMutex_;
  // State below is guarded by stateMutex_.
  std::vector<ConfigItem> items_;  // sorted by name, letter case ignored
  Fields fields_;

  mutable std::mutex errorMutex_;
  // State below is guarded by errorMutex_.
  ConfigError error_;
};

}  // namespace tav
