// The generated configuration (the lines of a new configuration file, which
// the web also shows as the page "/config.html") and the default greeting
// and waitForCD files.

#include <unistd.h>

#include <vector>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav {

namespace {

// Ends in a blank line, and each section title is rendered with a newline of its own in front, so
// a new file has two blank lines before "# 1. Features".
constexpr std::string_view kConfigFileHeader =
    "# Configuration of TAVserver\n"
    "# See config.html for details\n\n";
// Shown commented out while no address is configured.
constexpr std::string_view kExampleEMail = "root@localhost";

// Replaces the message of a failed write with one that names only the path; the underlying cause
// is dropped. Exceptions of other types pass through unchanged.
void writeDefaultFile(const std::string& path, const std::string& contents) {
  try {
    atomicWriteFile(path, contents, 0644);
  } catch (const Exception&) {
    throw Exception("Cannot create " + path);
  }
}

}  // namespace

// Walks a fixed table and emits one line per row that applies, so the order of the table is the
// order of the output. It reads fields_ and the items without locking: the caller must already
// hold stateMutex_, as configLines() and renderConfig() do. Without withServerIds the group and
// user lines are left out.
std::vector<GeneratedLine> Config::configLinesLocked(bool withServerIds) const {
  // Tells where a row's value comes from: the active value of an item, the path chosen for a tool,
  // or a member of fields_. The e-mail address has a source of its own because its printed name
  // changes as well as its value.
  enum class Source { kHeader, kItem, kTool, kField, kEMail };
  enum class When { kAlways, kTextOnly, kWithDVD };
  using Field = ConfigValue (*)(const Fields&);
  // The printed name and the lookup key are kept apart because they differ for tools: the line
  // "dvd+rw-formatPath" is looked up as "dvd+rw-format". Which of key and field is set depends on
  // the source, and the switch below relies on that pairing.
  struct Setting {
    Source source;
    const char* name;  // section title for a header
    const char* key = nullptr;  // item key, or tool name
    Field field = nullptr;
    When when = When::kAlways;
  };
  auto header = [](const char* title) { return Setting{Source::kHeader, title}; };
  auto item = [](const char* key) { return Setting{Source::kItem, key, key}; };
  auto tool = [](const char* name, const char* tool, When when = When::kAlways) {
    return Setting{Source::kTool, name, tool, nullptr, when};
  };
  // The getters capture nothing, so they convert to plain function pointers and the table can be
  // static; the Fields to read are passed in at each call.
  auto field = [](const char* name, Field get, When when = When::kAlways) {
    return Setting{Source::kField, name, nullptr, get, when};
  };
  // Built once and shared by all calls, so it may hold no value of a particular Config. Rows that
  // use a getter can print a member under another name: useUTF8 shows mkisofsWithUTF8 and maxSpeed
  // shows maxWriterSpeed, which lets a value set after the load appear in the text.
  static const Setting kSettings[] = {
      header("# 1. Features"),
      item("audioCDSupport"),
      item("cdrdao"),
      item("copySupport"),
      field("imageOnTheFly", [](const Fields& f) -> ConfigValue { return f.imageOnTheFly; }),
      field("laser", [](const Fields& f) -> ConfigValue { return f.laser; }),
      item("MP3decoding"),
      item("simulation"),
      field("useUTF8", [](const Fields& f) -> ConfigValue { return f.mkisofsWithUTF8; }),
      item("verify"),
      header("# 2. Server"),
      field("group", [](const Fields& f) -> ConfigValue { return f.group; }, When::kTextOnly),
      field("user", [](const Fields& f) -> ConfigValue { return f.user; }, When::kTextOnly),
      item("portNo"),
      field("statusPortNo", [](const Fields& f) -> ConfigValue { return int{f.statusPortNo}; }),
      item("maxOpenConnections"),
      item("idleTimeout"),
      header("# 3. Directories"),
      item("exportDir"),
      item("logDir"),
      item("projectsDir"),
      item("spoolDir"),
      header("# 4. Cache"),
      field("maxMBytesInSpoolDir", [](const Fields& f) -> ConfigValue { return f.maxMBytesInSpoolDir; }),
      field("maxMBytesPerSession", [](const Fields& f) -> ConfigValue { return f.maxMBytesPerSession; }),
      item("maxOpenSessions"),
      field("reservedMBytes", [](const Fields& f) -> ConfigValue { return f.reservedMBytes; }),
      header("# 5. CD-ROM(s) and CD-writer(s)"),
      item("defaultSpeed"),
      field("maxSpeed", [](const Fields& f) -> ConfigValue { return f.maxWriterSpeed; }),
      item("useBurnFree"),
      header("# 6. Programs"),
      tool("cdrdaoPath", "cdrdao"),
      tool("cdrecordPath", "cdrecord"),
      tool("dvd+rw-formatPath", "dvd+rw-format", When::kWithDVD),
      tool("dvd+rw-mediainfoPath", "dvd+rw-mediainfo", When::kWithDVD),
      tool("growisofsPath", "growisofs", When::kWithDVD),
      tool("mkisofsPath", "mkisofs"),
      item("mpg123Path"),
      item("ogg123Path"),
      tool("readcdPath", "readcd"),
      item("soxPath"),
      header("# 7. Options"),
      item("anonymousUse"),
      item("cdrecordArgs"),
      item("debug"),
      item("defaultFilesDir"),
      item("ejectOnDone"),
      item("ejectOnReservation"),
      Setting{Source::kEMail, "eMailOnError"},
      field("logLevel", [](const Fields& f) -> ConfigValue { return f.logLevel; }),
      item("logoURL"),
      field("maxCopies", [](const Fields& f) -> ConfigValue { return f.maxCopies; }),
      item("mkisofsArgs"),
      field("organization", [](const Fields& f) -> ConfigValue { return f.organization; }),
      field("removeSessions", [](const Fields& f) -> ConfigValue { return f.removeSessions; }),
      item("showUsers"),
      field("waitForCD", [](const Fields& f) -> ConfigValue { return f.waitForCD; }),
  };

  std::vector<GeneratedLine> lines;
  auto line = [&](std::string_view name, const ConfigValue& value) {
    lines.push_back(GeneratedLine{false, std::string(name), valueText(value)});
  };
  // Read once for the whole walk. When it is off, the two dvd+rw tools and growisofs get no line.
  bool withDVD = activeLocked<bool>("DVDSupport", "getActiveBoolean");
  for (const Setting& s : kSettings) {
    if (s.when == When::kTextOnly && !withServerIds) continue;
    if (s.when == When::kWithDVD && !withDVD) continue;
    switch (s.source) {
      case Source::kHeader: lines.push_back(GeneratedLine{true, s.name, {}}); break;
      case Source::kItem: line(s.name, itemLocked(s.key).activeValue); break;
      // Prints the path in force, not the item named on the line: with simulation on, cdrecordPath
      // carries the value of cdrecordSimulationPath.
      case Source::kTool: line(s.name, toolPathLocked(s.key)); break;
      case Source::kField: line(s.name, s.field(fields_)); break;
      case Source::kEMail:
        // The "#" is part of the name, so without an address the rendered line is
        // "#eMailOnError=root@localhost" and shows the syntax without setting anything.
        if (fields_.eMailOnError.empty()) {
          line("#eMailOnError", std::string(kExampleEMail));
        } else {
          line("eMailOnError", fields_.eMailOnError);
        }
        break;
    }
  }
  return lines;
}

// Turns the lines into file text, always with group and user. The caller must hold stateMutex_.
std::string Config::renderConfigLocked() const {
  std::string text;
  for (const GeneratedLine& line : configLinesLocked(true)) {
    // A title already contains its "#", so only blank lines are added around it: "# 2. Server"
    // becomes "\n# 2. Server\n\n", while an entry becomes "portNo=12411\n".
    text += line.section ? "\n" + line.name + "\n\n" : line.name + "=" + line.value + "\n";
  }
  return text;
}

std::vector<GeneratedLine> Config::configLines(bool withServerIds) const {
  // Shared, so several readers can generate text at once while a writer is kept out. Code that
  // already holds the mutex must call the Locked variant, since one thread may not lock a standard
  // shared mutex twice.
  std::shared_lock lock(stateMutex_);
  return configLinesLocked(withServerIds);
}

std::string Config::renderConfig() const {
  std::shared_lock lock(stateMutex_);
  return renderConfigLocked();
}

// Needs stateMutex_ held by the caller, because both the text and the ids for the change of owner
// come from fields_. A failed write throws; a failed change of owner does not, so a process
// without root rights still gets its file.
void Config::createConfigFileLocked() const {
  const std::string& path = paths_.configFile;
  try {
    atomicWriteFile(path, std::string(kConfigFileHeader) + renderConfigLocked(), 0644);
  } catch (const Exception&) {
    throw Exception("Cannot create configFile " + path);
  }
  // Made by root at start-up; the daemon's user must be able to edit it.
  if (::chown(path.c_str(), fields_.uid, fields_.gid) != 0) return;
}

void Config::createConfigFile() const {
  std::shared_lock lock(stateMutex_);
  createConfigFileLocked();
}

// The text names its own path, so whoever sees the greeting knows which file to edit.
void Config::createGreetingFile() const {
  writeDefaultFile(greetingFile_,
                   "Welcome to TAVserver.\n"
                   "\n"
                   "This is the contents of " + greetingFile_ + ".\n");
}

// The $ names are written literally, not filled in here; the file is a template.
void Config::createWaitForCDFile() const {
  writeDefaultFile(waitForCDFile_,
                   "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                   "Please insert a CD-R(W) and wait until it is ejected!\n"
                   "\n"
                   "This is the contents of " + waitForCDFile_ + ".\n");
}

}  // namespace tav
