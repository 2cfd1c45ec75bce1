// The generated configuration (a new configuration file, or the page
// "/config.html"), the default greeting and waitForCD files and the speed
// selection lists of the writer table.

#include <unistd.h>

#include <vector>

#include "config/config.h"
#include "config/html_text.h"
#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav {

// Values are the administrator's, but a page must not take them as markup.
std::string escapeHtml(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

constexpr std::string_view kConfigFileHeader =
    "# Configuration of TAVserver\n"
    "# See config.html for details\n\n";
// Shown commented out while no address is configured.
constexpr std::string_view kExampleEMail = "root@localhost";

class ConfigWriter {
 public:
  explicit ConfigWriter(ConfigFormat format) : html_(format == ConfigFormat::kHtml) {}

  void header(std::string_view title) {
    if (html_) {
      text_ += "<h2>" + std::string(title) + "</h2>\n";
    } else {
      text_ += "\n" + std::string(title) + "\n\n";
    }
  }

  void line(std::string_view name, const ConfigValue& value) {
    if (html_) {
      text_ += std::string(name) + " = " + escapeHtml(valueText(value)) + "<br>\n";
    } else {
      text_ += std::string(name) + "=" + valueText(value) + "\n";
    }
  }

  bool html() const { return html_; }
  std::string take() { return std::move(text_); }

 private:
  bool html_;
  std::string text_;
};

std::vector<int> offeredSpeeds(std::string_view key) {
  if (key.ends_with(".DVD")) return {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 28, 32};
  if (key.find(".DVD-") != std::string_view::npos || key.find(".DVD+") != std::string_view::npos)
    return {1, 2, 4, 6, 8, 10, 12, 16};
  std::vector<int> speeds = {1, 2, 4, 6, 8, 10, 12};
  for (int speed = 16; speed <= 64; speed += 4) speeds.push_back(speed);
  return speeds;
}

void writeDefaultFile(const std::string& path, const std::string& contents) {
  try {
    atomicWriteFile(path, contents, 0644);
  } catch (const Exception&) {
    throw Exception("Cannot create " + path);
  }
}

}  // namespace

std::string Config::renderConfigLocked(ConfigFormat format) const {
  enum class Source { kHeader, kItem, kTool, kField, kEMail };
  enum class When { kAlways, kTextOnly, kWithDVD };
  using Field = ConfigValue (*)(const Fields&);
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
  auto field = [](const char* name, Field get, When when = When::kAlways) {
    return Setting{Source::kField, name, nullptr, get, when};
  };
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

  ConfigWriter out(format);
  bool withDVD = activeLocked<bool>("DVDSupport", "getActiveBoolean");
  for (const Setting& s : kSettings) {
    if (s.when == When::kTextOnly && out.html()) continue;
    if (s.when == When::kWithDVD && !withDVD) continue;
    switch (s.source) {
      case Source::kHeader: out.header(s.name); break;
      case Source::kItem: out.line(s.name, itemLocked(s.key).activeValue); break;
      case Source::kTool: out.line(s.name, toolPathLocked(s.key)); break;
      case Source::kField: out.line(s.name, s.field(fields_)); break;
      case Source::kEMail:
        if (fields_.eMailOnError.empty()) {
          out.line("#eMailOnError", std::string(kExampleEMail));
        } else {
          out.line("eMailOnError", fields_.eMailOnError);
        }
        break;
    }
  }
  return out.take();
}

std::string Config::renderConfig(ConfigFormat format) const {
  std::shared_lock lock(stateMutex_);
  return renderConfigLocked(format);
}

std::string Config::configPage() const {
  return "<html>\n"
         "<head><title>Configuration of TAVserver</title></head>"
         "<body>\n\n"
         "<h1># Configuration of TAVserver</h1>\n\n" +
         renderConfig(ConfigFormat::kHtml) +
         "</body>\n"
         "</html>\n";
}

void Config::createConfigFileLocked() const {
  const std::string& path = paths_.configFile;
  try {
    atomicWriteFile(path, std::string(kConfigFileHeader) + renderConfigLocked(ConfigFormat::kText), 0644);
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

void Config::createGreetingFile() const {
  writeDefaultFile(greetingFile_,
                   "Welcome to TAVserver.\n"
                   "\n"
                   "This is the contents of " + greetingFile_ + ".\n");
}

void Config::createWaitForCDFile() const {
  writeDefaultFile(waitForCDFile_,
                   "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                   "Please insert a CD-R(W) and wait until it is ejected!\n"
                   "\n"
                   "This is the contents of " + waitForCDFile_ + ".\n");
}

std::string Config::speedSelect(std::string_view devicePrefix, std::string_view medium) const {
  std::string key = std::string(devicePrefix) + "." + std::string(medium);
  int current;
  {
    std::shared_lock lock(stateMutex_);
    const int* speed = std::get_if<int>(&itemLocked(key).editorValue);
    if (!speed) throw Exception("Integer expected");
    current = *speed;
  }
  std::string text = "<select name=\"" + key + "\" size=\"1\"><option value=\"0\">-</option>";
  for (int speed : offeredSpeeds(key)) {
    std::string number = std::to_string(speed);
    text += std::string("<option") + (speed == current ? " selected" : "") + " value=\"" + number + "\">" +
            number + "x</option>";
  }
  return text + "</select>\n";
}

}  // namespace tav
