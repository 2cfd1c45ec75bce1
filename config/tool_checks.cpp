// The tool checks of the reload: each runs a tool with a version or help
// option, records its identification for the about page and refuses what
// the server cannot work with.

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "config/config.h"
#include "config/tool_rules.h"
#include "config/tool_run.h"
#include "process/process.h"
#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr const char* kResmgrHelp = "/config/error/resmgrPatch.html";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Runs the tool for a check whose failures all read "Cannot run <tool>
// (<reason>)" with the check's help page; a result other than 0 fails it
// unless `anyResult`.
void runChecked(const std::string& tool, const std::string& path, std::vector<std::string> args,
                const std::string& help, const std::function<void(std::string_view)>& onLine,
                bool anyResult = false) {
  int result;
  try {
    result = runTool({path, std::move(args)}, onLine);
  } catch (const Exception& e) {
    throw Exception("Cannot run " + tool + " (" + e.message() + ")", help);
  }
  // `anyResult` waives exit codes only; a tool that could not be executed is refused either way.
  if (result == Process::kCannotExecute || (result != 0 && !anyResult))
    throw Exception("Cannot run " + tool + " (" + runFailure(path, result) + ")", help);
}

// genisoimage names no charset in its version, yet takes UTF-8 file names
// when told so; a measuring run over an empty directory shows whether this
// mkisofs accepts the option.
bool acceptsUtf8Names(const std::string& mkisofs) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tav-mkisofs-XXXXXX";
  // mkdtemp replaces the XXXXXX inside `dir` itself, so from here on `dir` names the new
  // directory. Without a directory there is no trial run and the answer is no.
  if (::mkdtemp(dir.data()) == nullptr) return false;
  // This value stays when runTool throws, so the exception is only logged, the directory is still
  // removed and the option counts as not accepted.
  int result = Process::kCannotExecute;
  try {
    result = runTool({mkisofs, {"-input-charset", "utf-8", "-print-size", "-quiet", dir}});
  } catch (const Exception& e) {
    Log::instance().logf(kLogConnection, "Config::testMkisofs(): %s", e.message().c_str());
  }
  ::rmdir(dir.c_str());
  return result == 0;
}

}  // namespace

// Clears the UTF-8 flag first, so a refusal by any of the throws below leaves it off. The trial
// run of acceptsUtf8Names() is made only when no line of the version output names UTF-8.
void Config::testMkisofs() {
  setMkisofsWithUTF8(false);
  std::string path = toolPath("mkisofs");
  std::vector<std::string> lines;
  bool utf8 = false;
  int result;
  try {
    result = runTool({path, {"-version"}}, [&](std::string_view line) {
      // Notices about start-up files must be dropped before the lines are collected, because
      // mkisofsVersionLine() picks the first or the last line by position.
      if (isStartUpFileLine(line)) return;
      lines.emplace_back(line);
      if (contains(line, "UTF-8")) utf8 = true;
    });
  } catch (const Exception&) {
    throw Exception("Cannot run mkisofs");
  }
  if (result == Process::kCannotExecute) throw Exception("Cannot run mkisofs");
  if (result != 0) throw Exception("Error running mkisofs -version");
  std::string version = mkisofsVersionLine(lines);
  if (version.empty()) throw Exception("Cannot get the version of mkisofs");
  Log::instance().logf(kLogCommand, "Config::testMkisofs(): %s", version.c_str());
  setToolIdentification(ToolId::kMkisofs, version);
  setMkisofsWithUTF8(utf8 || acceptsUtf8Names(path));
}

// Takes the identification from the first line of output and records it before most of the
// refusals, so the tool stays identified even when the check then throws. The full text is kept
// for checkForResMgrPatch(), which runs last.
void Config::checkCdrecordVersion() {
  std::string path = toolPath("cdrecord");
  bool tryPatched = getActiveBoolean("tryPatchedCdrecord");
  std::optional<std::string> first;
  std::string versionText;
  bool modified = false;
  int result;
  try {
    result = runTool({path, {"-version"}, false}, [&](std::string_view line) {
      versionText.append(line).append("\n");
      if (!first) {
        // The first line is not searched for DVD support: wodim's "2.01.01a03-dvd" stands there
        // and must not mark the build as modified. Only later lines count, and only while
        // tryPatchedCdrecord is off.
        first = std::string(line);
      } else if (!tryPatched && namesDvdWriting(line)) {
        modified = true;
      }
    });
  } catch (const Exception&) {
    throw Exception("Cannot run cdrecord");
  }
  // A tool that ran but printed nothing passes this test and is refused below for its missing
  // version instead.
  if (!first && result == Process::kCannotExecute) throw Exception("Cannot run cdrecord");
  std::optional<std::string> identification = first ? firstTwoWords(*first) : std::nullopt;
  if (!identification) throw Exception("Cannot get version of cdrecord");
  setToolIdentification(ToolId::kCdrecord, *identification);
  Log::instance().log(kLogCommand, *identification);
  if (modified) throw Exception("no original cdrecord", "/config/error/noOriginalCdrecord.html");
  // The exit code matters only with tryPatchedCdrecord on; otherwise a readable first line is
  // enough.
  if (tryPatched && result != 0) throw Exception("Error running \"cdrecord -version\"", "/config/error/cdrecord.html");
  checkForResMgrPatch(versionText);
}

// Appends to the identification that checkCdrecordVersion() has just set, so it has to run after
// it: "Cdrecord 2.01a27" becomes "Cdrecord 2.01a27 with resmgr patch". The suffix is recorded
// before the files are tested and remains when one of them is unreadable.
void Config::checkForResMgrPatch(const std::string& versionText) {
  if (!contains(versionText, "resmgr")) return;
  setToolIdentification(ToolId::kCdrecord, toolIdentification(ToolId::kCdrecord) + " with resmgr patch");
  for (const std::string& file : systemFiles().resmgrFiles) {
    if (::access(file.c_str(), R_OK) != 0) throw Exception("Cannot read" + file, kResmgrHelp);
  }
}

// Needs two things from the output: a first line with "growisofs by" and a line from which
// growisofsVersion() can read a number. An old version is recorded before it is refused.
void Config::checkGrowisofsVersion() {
  const std::string help = "/config/error/dvd+rw-tools.html";
  std::string path = getActiveValue("growisofsPath");
  std::optional<std::string> first;
  std::optional<GrowisofsVersion> version;
  runChecked("growisofs", path, {"-version"}, help, [&](std::string_view line) {
    if (!first) first = std::string(line);
    if (!version) version = growisofsVersion(line);
  });
  if (!first || !contains(*first, "growisofs by") || !version)
    throw Exception("Unexpected output of \"growisofs -version\"", help);
  std::string identification = "growisofs " + version->text;
  setToolIdentification(ToolId::kDvdRwTools, identification);
  if (version->tooOld()) throw Exception(identification + " is to old", help);
}

void Config::checkMpg123() {
  std::string path = getActiveValue("mpg123Path");
  const std::string help = "/config/error/mpg123.html";
  std::optional<std::string> first;
  runChecked("mpg123", path, {"--longhelp"}, help, [&](std::string_view line) {
    // Leading empty lines are passed over; the whole first line with text becomes the
    // identification.
    if (!first && !line.empty()) first = std::string(line);
  });
  if (!first) throw Exception("Cannot run mpg123 (no output)", help);
  setToolIdentification(ToolId::kMpg123, *first);
}

// Returns the version part alone, such as "from vorbis-tools 1.4.2", while the recorded
// identification has the tool's name in front of it.
std::string Config::checkOgg123() {
  std::string path = getActiveValue("ogg123Path");
  const std::string help = "/config/error/ogg123.html";
  std::optional<ToolVersion> version;
  // ogg123 starts its line with carriage returns, which end lines of
  // their own.
  runChecked("ogg123", path, {"--version"}, help, [&](std::string_view line) {
    // An empty line gives no version, so the search goes on until a line parses; later lines
    // cannot replace that result.
    if (!version) version = ogg123Version(line);
  });
  if (!version) throw Exception("Cannot run ogg123 (unexpected output)", help);
  setToolIdentification(ToolId::kOgg123, version->identification());
  return version->version;
}

void Config::checkSox() {
  std::string path = getActiveValue("soxPath");
  const std::string help = "/config/error/sox.html";
  std::optional<ToolVersion> version;
  // Without arguments sox prints its usage and fails; the version heads it.
  runChecked("sox", path, {}, help, [&](std::string_view line) {
    if (!version) version = soxVersion(line);
  }, true);
  // As the exit code is ignored here, a version line in the output is the one proof that sox
  // really ran.
  if (!version) throw Exception("Cannot run sox (no version in its output)", help);
  setToolIdentification(ToolId::kSox, version->identification());
}

}  // namespace tav
