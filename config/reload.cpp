// Config::reload: reread the files, then check that the machine can do what
// the configuration asks. The first failing check becomes the first error
// and ends the reload; the configuration stays in force either way.

#include <unistd.h>

#include <exception>
#include <string>

#include "config/config.h"
#include "config/file_access.h"
#include "config/tool_run.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

// Also the threshold at which the next reload clears an error, so a check's error lasts until then
// and no longer.
constexpr int kCheckErrorPriority = 100;
constexpr int kAccessDepth = 1024;

Log& log() { return Log::instance(); }

std::string valueForLog(const ConfigItem& item) {
  // The editor's password field must not reach a log file.
  if (item.name == "password") return "(hidden)";
  if (const bool* flag = std::get_if<bool>(&item.activeValue)) return *flag ? "true" : "false";
  return valueText(item.activeValue);
}

// Programs whose output only goes to the log, so that it shows the machine
// and the tool versions the reload met.
void logMachineFacts(const Config& config) {
  const ToolRun runs[] = {
      {"/bin/uname", {"-a"}},
      {"/bin/rpm", {"-q", "Spindlecast"}},
      {config.getActiveValue("cdrecordInternalPath"), {"-version"}},
      {config.getActiveValue("mkisofsInternalPath"), {"-version"}},
  };
  // Each run has its own try block: a machine without rpm, say, gets a log line and the remaining
  // programs still run.
  for (const ToolRun& run : runs) {
    try {
      runTool(run);
    } catch (const Exception& e) {
      log().logf(kLogConnection, "Config::reload(): %s: %s", run.path.c_str(), e.message().c_str());
    }
  }
}

void readMimeTypes(Config& config) {
  try {
    config.setMimeTypes(readWholeFile(joinPath(config.configDir(), "mime.types")));
  } catch (const Exception&) {
    // Without the file the MIME lookup keeps the table it had.
  }
}

// A failure to read ends in the log and does not reach reload(), so the checks still run on
// whatever the configuration holds by then. The items are listed only after a read that succeeded.
void readConfigFiles(Config& config) {
  try {
    config.readFiles();
    for (const ConfigItem& item : config.items()) {
      log().log(kLogToolOutput, "\"" + item.name + "\" \"" + valueForLog(item) + "\"");
    }
  } catch (const Exception& e) {
    log().log(kLogConnection, e.message());
  }
}

// Compares the effective ids of the process with the configured ones. Both must match, so even a
// root process fails here when the configuration names another user.
void checkUserAndGroup(const Config& config) {
  if (::geteuid() != config.uid() || ::getegid() != config.gid()) {
    throw Exception("Cannot set user \"" + config.user() + "\" and group \"" + config.group() + "\"",
                    "Restart TAVserver as root by [/etc/init.d/TAVserver restart]");
  }
  log().logf(kLogToolOutput, "Config::reload(): geteuid() = %d", static_cast<int>(::geteuid()));
}

void checkDirectoriesExist(const Config& config) {
  // The order decides which directory is reported: with logDir and spoolDir both missing, the
  // error names logDir.
  for (const char* key : {"logDir", "projectsDir", "spoolDir"}) {
    std::string dir = config.getActiveValue(key);
    if (!pathExists(dir)) throw Exception(std::string(key) + " " + dir + " does not exist");
    log().logf(kLogToolOutput, "Config::reload(): %s = %s", key, dir.c_str());
  }
}

void checkTools(Config& config) {
  if (config.getActiveBoolean("cdrdao")) config.checkTool("cdrdao", 3);
  // Needed in every configuration, unlike cdrdao and the DVD tools, which are only required while
  // their switches are on.
  config.checkTool("cdrecord", 3);
  if (config.getActiveBoolean("DVDSupport")) {
    config.checkTool("dvd+rw-format", 2);
    config.checkTool("dvd+rw-mediainfo", 0);
    config.checkTool("growisofs", 2);
    config.checkGrowisofsVersion();
  }
}

void checkAudioAndHelperTools(const Config& config) {
  if (config.getActiveBoolean("audioCDSupport")) {
    if (config.getActiveBoolean("MP3decoding")) config.checkTool("mpg123", 0);
    if (config.getActiveBoolean("oggDecoding")) config.checkTool("ogg123", 0);
    config.checkTool("sox", 0);
  }
  // Outside the audio block because it is required with or without audio CDs.
  config.checkTool("setScheduler", 4);
  // Zero or less means that the verify tool may be missing.
  if (config.getActiveInt("verify") > 0) config.checkTool("verify", 6);
}

std::string directoryHelp(const char* key, const Config& config, const std::string& dir) {
  return std::string("Try one of\n<ul>\n<li>change <a href=\"/config/directories.html\">") + key +
         "</a></li>\n<li>run<br>[chown " + config.user() + " " + dir + " -R]</li></ul>";
}

// Uses the configured user's ids and looks below the directory as well, which is why the help
// suggests a recursive chown.
void checkDirectoryAccess(const char* key, const Config& config) {
  std::string dir = config.getActiveValue(key);
  if (isReadWritable(dir, config.uid(), config.gid(), kAccessDepth)) return;
  throw Exception(std::string(key) + " " + dir + " or a file below it is not read and/or writable by the user \"" +
                      config.user() + "\"",
                  directoryHelp(key, config, dir));
}

void checkFileAccess(const Config& config) {
  config.checkAccess("accounts", config.accountsFile());
  config.checkAccess("config", config.configFile());
  config.checkAccess("password", joinPath(config.configDir(), "password"));
  checkDirectoryAccess("logDir", config);
  // For root the check ends after the log directory; projectsDir may then have any mode and
  // spoolDir any owner.
  if (config.uid() == 0) return;
  checkDirectoryAccess("projectsDir", config);
  std::string spoolDir = config.getActiveValue("spoolDir");
  // The spool directory is judged by owner, not by mode: being writable for the daemon's user is
  // not enough.
  if (!isOwnedBy(spoolDir, config.uid())) {
    throw Exception("spoolDir " + spoolDir + " or a file below it is not owned by the user \"" + config.user() + "\"",
                    directoryHelp("spoolDir", config, spoolDir));
  }
}

// Runs late because checkAudioAndHelperTools has by then established that the decoders and sox
// pass checkTool. The switches tested must stay the same in both functions, or a decoder would be
// run here without that check.
void checkAudioDecoders(Config& config) {
  if (!config.getActiveBoolean("audioCDSupport")) return;
  if (config.getActiveBoolean("MP3decoding")) config.checkMpg123();
  if (config.getActiveBoolean("oggDecoding")) {
    std::string version = config.checkOgg123();
    // A release candidate such as "1.0rc3" contains this text and is refused; a plain "1.0" does
    // not and passes.
    if (version.find("1.0rc") != std::string::npos) {
      throw Exception("ogg123 " + version + " does not work with Spindlecast. Get 1.0!", "/config/error/ogg123.html");
    }
  }
  config.checkSox();
}

// The checks in their order; the first exception ends them.
void runChecks(Config& config) {
  checkUserAndGroup(config);
  checkDirectoriesExist(config);
  checkTools(config);
  // mkisofs reads the files of the sessions, whose paths and links come
  // from clients; it reaches no device. As root it would read any file of
  // the machine into an image that a client may fetch, so its copy must
  // only be readable, never set-user-id root like the writing tools.
  config.checkTool("mkisofs", 2);
  std::string mkisofs = config.getActiveValue("mkisofsInternalPath");
  if (!isReadable(mkisofs)) throw Exception("Cannot read the required tool " + mkisofs, "/config/error/mkisofs.html");
  checkAudioAndHelperTools(config);
  config.activateConfigured();
  checkFileAccess(config);

  config.testMkisofs();
  config.checkCdrecordVersion();
  config.probeCdrecordHelp();
  config.detectWriters();
  config.identifyWriters();
  config.checkRawDevices();
  checkAudioDecoders(config);

  // The probes may have changed configured values.
  config.activateConfigured();
  config.resetEditor();
  config.clearMessages();
}

void reportCheckFailure(Config& config, const std::string& message, const std::string& help) {
  log().log(kLogError, "reload(): " + message);
  config.setError(kCheckErrorPriority, message, help);
}

}  // namespace

void Config::reload() {
  log().log(kLogError, "Config::reload() started");
  // Done before the checks, so that a reload that passes leaves no error of an earlier one. A
  // notice of priority 95 goes if its text contains "pending"; one of priority 50 without that
  // word stays.
  clearErrorIf([](const ConfigError& error) {
    return error.priority >= kCheckErrorPriority || error.text.find("pending") != std::string::npos;
  });
  // The two reading steps catch Exception themselves, so a missing mime.types or a bad
  // configuration file does not keep runChecks from running.
  try {
    logMachineFacts(*this);
    readMimeTypes(*this);
    readConfigFiles(*this);
    runChecks(*this);
  } catch (const Exception& e) {
    reportCheckFailure(*this, e.message(), e.help());
  } catch (const std::exception& e) {
    // Not a check's verdict but a failure of the system (memory, threads);
    // the daemon must go on all the same, with the error shown.
    reportCheckFailure(*this, e.what(), "");
  }
}

}  // namespace tav
