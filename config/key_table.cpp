/*
 * Turns one constant table of keys into the two forms the program asks for: items carrying
 * computed default values, and rows for the manual page. The environment is captured first, by
 * fromProcess, and handed to defaultItems or keyDocs; both walk the table from top to bottom and
 * send each row through defaultValue, so the manual and the running server derive a default in the
 * same way. Rows store no finished paths, just a kind and the raw material for it. Computing the
 * defaults touches the file system, because tools are looked up on disk, so two calls can differ
 * when a tool was installed in between.
 */
#include "config/key_table.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/files.h"

namespace tav {

namespace {

// Tells defaultValue which field of a KeySpec to read and how to turn it into a value. A new kind
// needs a case in that switch; one that results in a path or plain text still ends up as a string
// value.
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

// One row of the table. The kind decides which of text, number and directory counts; the others
// keep neutral fillers. Rows are built through the small functions below, which keep kind and
// fields consistent. The pointers refer to string literals, so copying a row is cheap and nothing
// needs freeing.
struct KeySpec {
  const char* key;
  DefaultKind kind;
  // The literal default for kText, and a bare file name for the tool kinds and kConfigDirFile, to
  // be joined to a directory later.
  const char* text = "";
  // The default of kInteger, and of kBoolean as 0 or 1.
  int number = 0;
  // Names a member of KeyEnvironment instead of holding a path, since the directories are known at
  // run time while the table is constant. It is null for every kind but kDirectory and must not be
  // applied for those.
  std::string KeyEnvironment::*directory = nullptr;
  // What the value does, for the manual page of the configuration file.
  const char* meaning = "";
};

// The bool is widened to the int field here, and defaultValue turns it back into a bool.
constexpr KeySpec flag(const char* key, bool value, const char* meaning) {
  return {key, DefaultKind::kBoolean, "", value, nullptr, meaning};
}
constexpr KeySpec number(const char* key, int value, const char* meaning) {
  return {key, DefaultKind::kInteger, "", value, nullptr, meaning};
}
constexpr KeySpec text(const char* key, const char* value, const char* meaning) {
  return {key, DefaultKind::kText, value, 0, nullptr, meaning};
}
// Takes a file name without a directory; binToolPath decides which directory it is found in.
constexpr KeySpec binTool(const char* key, const char* file, const char* meaning) {
  return {key, DefaultKind::kBinTool, file, 0, nullptr, meaning};
}
constexpr KeySpec internalTool(const char* key, const char* file, const char* meaning) {
  return {key, DefaultKind::kInternalTool, file, 0, nullptr, meaning};
}
// The caller passes a pointer to member such as &KeyEnvironment::logDir, so the same row yields a
// different path for each environment.
constexpr KeySpec directory(const char* key, std::string KeyEnvironment::*dir, const char* meaning) {
  return {key, DefaultKind::kDirectory, "", 0, dir, meaning};
}
constexpr KeySpec configDirFile(const char* key, const char* file, const char* meaning) {
  return {key, DefaultKind::kConfigDirFile, file, 0, nullptr, meaning};
}
// Carries no default of its own: the answer comes from atapiRawDevices in the environment.
constexpr KeySpec atapi(const char* key, const char* meaning) {
  return {key, DefaultKind::kAtapi, "", 0, nullptr, meaning};
}

// Rows are sorted by key without regard to case, and their order is the order of the items and of
// the manual. Other code finds items by these exact strings: checkTool builds a key by appending
// "InternalPath" to a tool's name, and the reload's log hides the value of "password" by its name.
// Renaming a key therefore means looking for its parts as well as the whole word.
const KeySpec kKeyTable[] = {
    flag("anonymousUse", true,
         "commands are accepted without a login; announced to the client"),
    flag("askForProjectInfo", false,
         "the client asks the user for project information; the status page shows it"),
    atapi("ATAPIRawDeviceSupport",
          "writers may be reached through ATAPI raw devices"),
    flag("audioCDSupport", true,
         "audio CDs may be written"),
    directory("binDir", &KeyEnvironment::binDir,
         "directory of helper files that clients may fetch"),
    flag("burnProof", false,
         "kept, shown and saved like every item; nothing else reads it"),
    flag("cdrdao", false,
         "media are copied with cdrdao instead of cdrecord; announced to the client"),
    text("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc",
         "extra arguments of cdrdao copies"),
    internalTool("cdrdaoInternalPath", "cdrdao",
         "the cdrdao used for real writing (set-user-id root, run only by the daemon's group)"),
    binTool("cdrdaoPath", "cdrdao",
         "the cdrdao installed on the system; only kept, shown and saved"),
    binTool("cdrdaoSimulationPath", "cdrdao-dummy",
         "the cdrdao used while simulation is on"),
    text("cdrecordArgs", "",
         "extra arguments of cdrecord"),
    internalTool("cdrecordInternalPath", "cdrecord",
         "the cdrecord used for real writing (set-user-id root, run only by the daemon's group)"),
    binTool("cdrecordPath", "cdrecord",
         "the cdrecord installed on the system; only kept, shown and saved"),
    binTool("cdrecordSimulationPath", "cdrecord-dummy",
         "the cdrecord used while simulation is on"),
    flag("cdrecordWantsTAO", false,
         "cdrecord is given -tao for track-at-once writing; set by the reload from cdrecord's help text"),
    flag("copySupport", true,
         "copying of media is offered"),
    text("CSSFile", "/default.css",
         "style sheet linked into every page"),
    text("debug", "",
         "debug topics to log (names separated by blanks)"),
    configDirFile("defaultFilesDir", "default_files",
         "directory whose contents are put on every image when it exists"),
    number("defaultSpeed", 8,
         "writing speed used when the client asks for none"),
    number("defaultSpeedAudio", 4,
         "default speed for audio CDs, announced to the client"),
    number("defaultSpeedCD-RW", 4,
         "default speed for rewritable CDs, announced to the client"),
    text("devices", "auto",
         "the writers to use: auto detects them, anything else is a list of devices"),
    binTool("dvd+rw-formatPath", "dvd+rw-format",
         "DVD formatting tool"),
    binTool("dvd+rw-formatSimulationPath", "dvd+rw-format-dummy",
         "the DVD formatting tool while simulation is on"),
    binTool("dvd+rw-mediainfoPath", "dvd+rw-mediainfo",
         "DVD medium inspection tool"),
    flag("DVDSupport", true,
         "DVD writing is enabled; the reload checks the DVD tools only then"),
    flag("ejectOnDone", true,
         "the medium is ejected when a job ends"),
    flag("ejectOnReservation", true,
         "the tray is opened when a writer is reserved for a user"),
    flag("exportArchive", true,
         "kept, shown and saved like every item; nothing else reads it"),
    directory("exportDir", &KeyEnvironment::exportDir,
         "directory of server files that clients may list and add to their sessions"),
    number("feature.calculateMD5", 2,
         "MD5 option announced to the client as md5= and the value, except for 2"),
    number("gracetime", 9,
         "grace time in seconds given to cdrecord; the reload sets 2 when cdrecord offers gracetime=#"),
    binTool("growisofsPath", "growisofs",
         "DVD writing tool"),
    binTool("growisofsSimulationPath", "growisofs-dummy",
         "the DVD writing tool while simulation is on"),
    number("historyLength", 10,
         "finished jobs listed on the status page"),
    directory("httpDir", &KeyEnvironment::httpDir,
         "the web root: pages, templates and translations"),
    number("idleTimeout", 60,
         "minutes a command connection may stay silent before it is closed; 0 never closes it"),
    directory("logDir", &KeyEnvironment::logDir,
         "directory of the log file \"log\" and the history files \"sessions\", \"CDinfos\" and \"connects\""),
    number("logLevel", 1,
         "highest message level written to the log: 1 errors and start-up, 2 connections, 3 commands, 4 detail, 5 tool output"),
    text("logoURL", "http://@SERVER@:@PORT@/penguin.png",
         "address of the logo image on the pages, template variables expanded"),
    flag("managedAccounts", false,
         "only the administrator creates accounts: the client's account request is refused"),
    number("maxConnectionsPerAddress", 0,
         "command connections one peer address may hold at once; 0 means one less than maxOpenConnections"),
    number("maxFailedDiscs", 3,
         "failed discs in a row after which a writer is taken out of service; 0 never"),
    number("maxFirstRequestsPerAddress", 16,
         "connections one peer address may hold before their first request is read; 0 means no limit"),
    number("maxMBytesInSpoolDir", 4000,
         "size limit of the spool store in MB"),
    number("maxMBytesPerSession", 800,
         "size limit of one session in MB"),
    number("maxOpenConnections", 10,
         "command connections open at the same time"),
    number("maxOpenSessions", 3,
         "sessions open at the same time; auto is read as 3"),
    text("mkisofsArgs", "-disable-deep-relocation",
         "extra arguments of mkisofs"),
    internalTool("mkisofsInternalPath", "mkisofs",
         "the mkisofs that is always used"),
    binTool("mkisofsPath", "mkisofs",
         "the mkisofs installed on the system; only kept, shown and saved"),
    flag("MP3decoding", false,
         "MP3 tracks are decoded with mpg123; announced to the client"),
    text("mpg123Args", "-q -r 44100 -s --stereo -",
         "arguments of mpg123"),
    binTool("mpg123Path", "mpg123",
         "MP3 decoder"),
    binTool("ogg123Path", "ogg123",
         "Ogg Vorbis decoder"),
    flag("oggDecoding", false,
         "Ogg Vorbis tracks are decoded with ogg123; announced to the client"),
    flag("overburnSupport", false,
         "overburning is offered"),
    text("overburnSupportArgs", "-dao -overburn",
         "cdrecord arguments for overburning"),
    flag("PAM", false,
         "logins are checked through PAM by the privileged helper (PAM service tavserver)"),
    text("password", "",
         "receives the administrator password typed into the configuration editor; never saved here, the password lives in the file \"password\""),
    number("portNo", 12411,
         "TCP port of the daemon, shared by HTTP and the command protocol"),
    directory("projectsDir", &KeyEnvironment::projectsDir,
         "directory of saved projects"),
    internalTool("readcdInternalPath", "readcd",
         "the readcd that is always used"),
    binTool("readcdPath", "readcd",
         "the readcd installed on the system; only kept, shown and saved"),
    number("reservedMBytes", 100,
         "space in MB kept free in the spool file system"),
    binTool("rootGatePath", "REVuvodAzaz",
         "the privileged helper that runs the steps needing root (device preparation, SCSI repair, PAM)"),
    flag("saveImageAs", true,
         "the client may save an image to a file; announced to the client"),
    binTool("setSchedulerPath", "setScheduler",
         "helper that gives the writing tools real-time scheduling; checked by the reload"),
    flag("showUsers", true,
         "user names are shown on the status pages"),
    flag("simulation", false,
         "the simulation tools replace the real ones, so nothing is really written"),
    binTool("soxPath", "sox",
         "audio converter"),
    text("SpindlemakerDir", "Spindlemaker",
         "name of the client program's directory below httpDir; kept, shown and saved"),
    directory("spoolDir", &KeyEnvironment::spoolDir,
         "the spool store: sessions and their files"),
    flag("SSL", true,
         "connections announced as TAVPS switch to TLS"),
    flag("supportForm", true,
         "the memory log of recent lines is kept for the support page"),
    number("transferLimitMB", 5000,
         "largest image, in MB, that is sent to a client"),
    flag("tryPatchedCdrecord", false,
         "a cdrecord whose version text names DVD support is accepted"),
    flag("useBurnFree", true,
         "cdrecord is given driveropts=burnfree"),
    flag("useUTF8", false,
         "kept like every item; the editor and the generated file show whether mkisofs takes UTF-8 names instead"),
    number("verify", 2,
         "verification after writing: 0 switches it off; 1 or more offers it to the client"),
    binTool("verifyPath", "TAVverify",
         "the verifier"),
    binTool("verifySimulationPath", "TAVverify-dummy",
         "the verifier while simulation is on"),
    flag("writeProtection", true,
         "a medium that already holds data is checked for its owner before it is written; announced to the client"),
};
// Adding or removing a row without adjusting kKeyCount in the header stops the build here.
static_assert(std::size(kKeyTable) == kKeyCount);

// stat follows symbolic links, so a dangling link counts as missing, as does a path whose
// directories may not be searched. A directory or a file without execute permission counts as
// present.
bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// Picks the first existing candidate, with binDir ahead of toolSearchDirs. For "sox" with binDir
// "/usr/bin" and the search list {"/usr/local/bin"}, a machine that has it just in the second
// place gets "/usr/local/bin/sox". The choice is made once per call and stored as plain text, so a
// tool installed later is not noticed until the defaults are computed again.
std::string binToolPath(const KeyEnvironment& env, const char* file) {
  std::string path = joinPath(env.binDir, file);
  if (exists(path)) return path;
  for (const std::string& dir : env.toolSearchDirs) {
    std::string candidate = joinPath(dir, file);
    if (exists(candidate)) return candidate;
  }
  // Found nowhere: the binDir path is still returned, so the item holds a usable name and a later
  // check can report which file is absent.
  return path;
}

// The C++ type returned here fixes the type of the key, because ConfigValue is a variant and the
// manual derives the type name from its index. Each case must therefore produce exactly a bool, an
// int or a std::string.
ConfigValue defaultValue(const KeySpec& spec, const KeyEnvironment& env) {
  switch (spec.kind) {
    // The comparison makes this a bool; returning the bare number would turn the key into an
    // integer.
    case DefaultKind::kBoolean: return spec.number != 0;
    case DefaultKind::kInteger: return spec.number;
    // The explicit std::string matters: under older variant rules a const char* could convert to
    // bool instead of to text.
    case DefaultKind::kText: return std::string(spec.text);
    case DefaultKind::kBinTool: return binToolPath(env, spec.text);
    case DefaultKind::kInternalTool: return joinPath(env.toolsDir, spec.text);
    // Reads the member that the row points to, out of this particular environment.
    case DefaultKind::kDirectory: return env.*spec.directory;
    case DefaultKind::kConfigDirFile: return joinPath(env.configDir, spec.text);
    case DefaultKind::kAtapi: return env.atapiRawDevices;
  }
  // Not reached for the kinds listed above; it gives the function a return value on every path.
  // The switch has no default label, so a compiler can warn when a new kind lacks its case.
  return std::string();
}

// A variable that is set but empty counts as set, so the fallback applies just when it is absent.
// The text is copied into the result, which stays valid if the environment changes afterwards.
std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// A missing or unreadable file means false. The dot that ends the prefix matters: "Linux version
// 2.6.32" matches, "Linux version 6.1.0" does not, and neither would a minor number such as 60.
bool kernelHasAtapiRawDevices(const std::string& procVersion) {
  // The "e" mode closes the descriptor on exec, so programs started meanwhile do not inherit it.
  FILE* in = std::fopen(procVersion.c_str(), "re");
  if (!in) return false;
  char line[1024];
  // fgets is tested first because on an empty file it leaves the buffer unset, and strncmp must
  // not read it then.
  bool found = std::fgets(line, sizeof line, in) != nullptr &&
               std::strncmp(line, "Linux version 2.6.", std::strlen("Linux version 2.6.")) == 0;
  std::fclose(in);
  return found;
}

}  // namespace

// Takes a snapshot: later changes to the environment variables do not reach an existing
// KeyEnvironment. The directories are not checked for existence here.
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

// Looks the installed tools up on disk anew at every call.
std::vector<ConfigItem> defaultItems(const KeyEnvironment& env) {
  std::vector<ConfigItem> items;
  items.reserve(std::size(kKeyTable));
  for (const KeySpec& spec : kKeyTable) items.emplace_back(spec.key, defaultValue(spec, env));
  return items;
}

std::vector<KeyDoc> keyDocs(const KeyEnvironment& env) {
  // Indexed by the variant's index, so String, Integer and Boolean must stay in the order of
  // ConfigValue's alternatives; reordering those would mislabel types without a build error.
  static const char* const kTypeNames[] = {"String", "Integer", "Boolean"};  // ConfigValue's order
  std::vector<KeyDoc> docs;
  for (const KeySpec& spec : kKeyTable) {
    ConfigValue value = defaultValue(spec, env);
    // The ATAPI default is described in words so that the manual does not depend on the kernel it
    // was generated on. Tool paths do still reflect the given environment and the files present.
    std::string shown = spec.kind == DefaultKind::kAtapi ? "on when the kernel's version begins with 2.6., else off"
                                                         : valueText(value);
    docs.push_back({spec.key, kTypeNames[value.index()], shown, spec.meaning});
  }
  return docs;
}

}  // namespace tav
