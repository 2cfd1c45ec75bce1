#include "config/key_table.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/files.h"

namespace tav {

namespace {

enum class DefaultKind {
  kBoolean,
  kInteger,
  kText,
  kBinTool,        // a file in binDir, searched further when missing
  kInternalTool,   // a file in toolsDir, never searched elsewhere
  kDirectory,      // one of the environment's directories
  kConfigDirFile,  // a name below the configuration directory
  kAtapi,          // computed from the kernel version
};

struct KeySpec {
  const char* key;
  DefaultKind kind;
  const char* text = "";
  int number = 0;
  std::string KeyEnvironment::*directory = nullptr;
};

constexpr KeySpec flag(const char* key, bool value) { return {key, DefaultKind::kBoolean, "", value}; }
constexpr KeySpec number(const char* key, int value) { return {key, DefaultKind::kInteger, "", value}; }
constexpr KeySpec text(const char* key, const char* value) { return {key, DefaultKind::kText, value}; }
constexpr KeySpec binTool(const char* key, const char* file) { return {key, DefaultKind::kBinTool, file}; }
constexpr KeySpec internalTool(const char* key, const char* file) {
  return {key, DefaultKind::kInternalTool, file};
}
constexpr KeySpec directory(const char* key, std::string KeyEnvironment::*dir) {
  return {key, DefaultKind::kDirectory, "", 0, dir};
}

const KeySpec kKeyTable[] = {
    flag("anonymousUse", true),
    flag("askForProjectInfo", false),
    {"ATAPIRawDeviceSupport", DefaultKind::kAtapi},
    flag("audioCDSupport", true),
    directory("binDir", &KeyEnvironment::binDir),
    flag("burnProof", false),
    flag("cdrdao", false),
    text("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"),
    internalTool("cdrdaoInternalPath", "cdrdao"),
    binTool("cdrdaoPath", "cdrdao"),
    binTool("cdrdaoSimulationPath", "cdrdao-dummy"),
    text("cdrecordArgs", ""),
    internalTool("cdrecordInternalPath", "cdrecord"),
    binTool("cdrecordPath", "cdrecord"),
    binTool("cdrecordSimulationPath", "cdrecord-dummy"),
    flag("cdrecordWantsTAO", false),
    flag("copySupport", true),
    text("CSSFile", "/default.css"),
    text("debug", ""),
    {"defaultFilesDir", DefaultKind::kConfigDirFile, "default_files"},
    number("defaultSpeed", 8),
    number("defaultSpeedAudio", 4),
    number("defaultSpeedCD-RW", 4),
    text("devices", "auto"),
    binTool("dvd+rw-formatPath", "dvd+rw-format"),
    binTool("dvd+rw-formatSimulationPath", "dvd+rw-format-dummy"),
    binTool("dvd+rw-mediainfoPath", "dvd+rw-mediainfo"),
    flag("DVDSupport", true),
    flag("ejectOnDone", true),
    flag("ejectOnReservation", true),
    flag("exportArchive", true),
    directory("exportDir", &KeyEnvironment::exportDir),
    number("feature.calculateMD5", 2),
    number("gracetime", 9),
    binTool("growisofsPath", "growisofs"),
    binTool("growisofsSimulationPath", "growisofs-dummy"),
    number("historyLength", 10),
    directory("httpDir", &KeyEnvironment::httpDir),
    number("idleTimeout", 60),
    directory("logDir", &KeyEnvironment::logDir),
    number("logLevel", 1),
    text("logoURL", "http://@SERVER@:@PORT@/penguin.png"),
    flag("managedAccounts", false),
    number("maxConnectionsPerAddress", 0),
    number("maxFirstRequestsPerAddress", 16),
    number("maxMBytesInSpoolDir", 4000),
    number("maxMBytesPerSession", 800),
    number("maxOpenConnections", 10),
    number("maxOpenSessions", 3),
    text("mkisofsArgs", "-disable-deep-relocation"),
    internalTool("mkisofsInternalPath", "mkisofs"),
    binTool("mkisofsPath", "mkisofs"),
    flag("MP3decoding", false),
    text("mpg123Args", "-q -r 44100 -s --stereo -"),
    binTool("mpg123Path", "mpg123"),
    binTool("ogg123Path", "ogg123"),
    flag("oggDecoding", false),
    flag("overburnSupport", false),
    text("overburnSupportArgs", "-dao -overburn"),
    flag("PAM", false),
    text("password", ""),
    number("portNo", 12411),
    directory("projectsDir", &KeyEnvironment::projectsDir),
    internalTool("readcdInternalPath", "readcd"),
    binTool("readcdPath", "readcd"),
    number("reservedMBytes", 100),
    binTool("rootGatePath", "REVuvodAzaz"),
    flag("saveImageAs", true),
    binTool("setSchedulerPath", "setScheduler"),
    flag("showUsers", true),
    flag("simulation", false),
    binTool("soxPath", "sox"),
    text("SpindlemakerDir", "Spindlemaker"),
    directory("spoolDir", &KeyEnvironment::spoolDir),
    flag("SSL", true),
    flag("supportForm", true),
    number("transferLimitMB", 5000),
    flag("tryPatchedCdrecord", false),
    flag("useBurnFree", true),
    flag("useUTF8", false),
    number("verify", 2),
    binTool("verifyPath", "TAVverify"),
    binTool("verifySimulationPath", "TAVverify-dummy"),
    flag("writeProtection", true),
};
static_assert(std::size(kKeyTable) == kKeyCount);

bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

std::string binToolPath(const KeyEnvironment& env, const char* file) {
  std::string path = joinPath(env.binDir, file);
  if (exists(path)) return path;
  for (const std::string& dir : env.toolSearchDirs) {
    std::string candidate = joinPath(dir, file);
    if (exists(candidate)) return candidate;
  }
  return path;
}

ConfigValue defaultValue(const KeySpec& spec, const KeyEnvironment& env) {
  switch (spec.kind) {
    case DefaultKind::kBoolean: return spec.number != 0;
    case DefaultKind::kInteger: return spec.number;
    case DefaultKind::kText: return std::string(spec.text);
    case DefaultKind::kBinTool: return binToolPath(env, spec.text);
    case DefaultKind::kInternalTool: return joinPath(env.toolsDir, spec.text);
    case DefaultKind::kDirectory: return env.*spec.directory;
    case DefaultKind::kConfigDirFile: return joinPath(env.configDir, spec.text);
    case DefaultKind::kAtapi: return env.atapiRawDevices;
  }
  return std::string();
}

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

bool kernelHasAtapiRawDevices(const std::string& procVersion) {
  FILE* in = std::fopen(procVersion.c_str(), "re");
  if (!in) return false;
  char line[1024];
  bool found = std::fgets(line, sizeof line, in) != nullptr &&
               std::strncmp(line, "Linux version 2.6.", std::strlen("Linux version 2.6.")) == 0;
  std::fclose(in);
  return found;
}

}  // namespace

KeyEnvironment KeyEnvironment::fromProcess(std::string configDir, const std::string& procVersion,
                                           std::vector<std::string> toolSearchDirs) {
  KeyEnvironment env;
  env.configDir = std::move(configDir);
  env.binDir = environmentOr("BINDIR", "/usr/bin");
  env.toolsDir = environmentOr("TOOLSDIR", "/var/TAVserver/bin");
  env.logDir = environmentOr("LOGDIR", "/var/log/TAVserver");
  env.spoolDir = environmentOr("SPOOLDIR", "/var/spool/TAVserver");
  env.projectsDir = environmentOr("PROJECTSDIR", "/var/TAVserver/projects");
  env.exportDir = environmentOr("EXPORTDIR", "/var/TAVserver/export");
  env.httpDir = environmentOr("HTTPDIR", "/var/TAVserver/http");
  env.atapiRawDevices = kernelHasAtapiRawDevices(procVersion);
  env.toolSearchDirs = std::move(toolSearchDirs);
  return env;
}

std::vector<ConfigItem> defaultItems(const KeyEnvironment& env) {
  std::vector<ConfigItem> items;
  items.reserve(std::size(kKeyTable));
  for (const KeySpec& spec : kKeyTable) items.emplace_back(spec.key, defaultValue(spec, env));
  return items;
}

}  // namespace tav
