#include "server/daemon.h"

#include <grp.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/config.h"
#include "engine/jobs/history.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "log/log.h"
#include "protocol/server.h"
#include "protocol/services.h"
#include "protocol/version.h"
#include "server/accept_loop.h"
#include "server/log_files.h"
#include "server/service_notify.h"
#include "server/signals.h"
#include "server/tavserver.h"
#include "web/status_server.h"

namespace tav {

namespace {

constexpr std::string_view kConfigOption = "--config=";

// The waits of a new connection, which tests of the daemon shorten (never
// lengthen) through the environment. Read while no other thread runs: the
// reload may set variables later.
AcceptSettings acceptSettings() {
  idleMinuteMillis();
  firstCommandMillis();
  AcceptSettings settings;
  settings.firstMoveMillis = shortenedWait("TAVserverFirstMoveMillis", kFirstMoveMillis);
  settings.firstRequest = std::chrono::milliseconds(shortenedWait("TAVserverFirstRequestMillis", kFirstRequestMillis));
  settings.writeTimeoutMillis = std::max(1, shortenedWait("TAVserverWriteTimeoutMillis", kWriteTimeoutMillis));
  return settings;
}

void goToBackground() {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid > 0) ::_exit(0);
  // A failed fork leaves the daemon in the foreground.
  if (pid == 0) Thread::adoptMainThread();
}

void writePidFile() {
  const char* path = std::getenv("pidFile");
  if (path == nullptr) path = "/var/run/TAVserver.pid";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(::getpid()) + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// The reload checks afterwards that the ids are the configured ones; here
// the results are not tested. Root's supplementary groups are dropped so
// that the daemon keeps nothing of root.
void dropPrivileges(uid_t uid, gid_t gid) {
  if (::geteuid() == 0) (void)::setgroups(1, &gid);
  (void)::setgid(gid);
  (void)::setuid(uid);
  ::umask(077);
  ::unsetenv("HOME");
}

void logBanner() {
  Log& log = Log::instance();
  log.logf(kLogError, "*** %s%s %s, %s", kServerName, kEdition, kVersion, now().c_str());
  log.logf(kLogError, "uid = %d, euid = %d, gid = %d, egid = %d", static_cast<int>(::getuid()), static_cast<int>(::geteuid()),
           static_cast<int>(::getgid()), static_cast<int>(::getegid()));
}

// The history of earlier runs for the status pages; a missing file is an
// empty history.
void loadHistory(const Config& config) {
  try {
    History::instance().load(config.getActiveValue("logDir"));
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "Exception: %s", e.message().c_str());
  }
}

void startStatusServer(const Config& config) {
  if (config.statusPortNo() == 0) return;
  auto* thread = new StatusServer(config.statusPortNo(), config.getActiveInt("portNo"), kVersion);
  MainThreadSignalsOnly shield;
  try {
    thread->bind();
    thread->start();
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "Exception: %s", e.message().c_str());
    delete thread;
  }
}

}  // namespace

std::optional<DaemonOptions> parseDaemonOptions(int argc, char** argv) {
  DaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kConfigOption))
      options.configFile = std::string(arg.substr(kConfigOption.size()));
    else if (arg == "--fg")
      options.foreground = true;
    else if (arg == "--stdout")
      options.toStdout = true;
    else
      return std::nullopt;
  }
  return options;
}

std::string usageText(const char* programName) {
  return formatText(1024, "%s%s %s\n", kServerName, kEdition, kVersion) +
         formatText(1024, "Usage: %s [options]\n", programName) +
         "\t--config=FILE\tthe configuration file to use\n"
         "\t--fg\t\tdo not go to the background\n"
         "\t--stdout\twrite the log to stdout\n"
         "\n";
}

int runDaemon(const DaemonOptions& options) {
  // Shared with detached connection threads, which may still run while the
  // process ends: these two live as long as the process.
  Config* config = new Config(options.configFile);
  if (!options.foreground) goToBackground();
  writePidFile();
  prepareLogFiles(config->getActiveValue("logDir"), config->uid(), config->gid());
  ServerSocket listener(config->getActiveInt("portNo"));
  dropPrivileges(config->uid(), config->gid());
  Log::instance().open(options.toStdout);
  SignalEvents::prepareCrashLine(options.toStdout, Log::instance().settings());
  logBanner();
  AcceptSettings settings = acceptSettings();
  Services* services = new Services(*config);
  services->initialise();
  loadHistory(*config);
  startStatusServer(*config);
  SignalEvents::install();
  ServiceNotifier notifier(*services);
  settings.notifier = &notifier;
  // The port listens since before the reload: connections wait in its
  // backlog until the loop takes them.
  notifier.ready();
  runAcceptLoop(listener, *services, settings);
  if (Thread::count() > 1) {
    // Connections still run: the exit-time destructors would pull shared
    // objects (tables, clocks, the thread registry) away under them.
    std::fflush(nullptr);
    ::_exit(0);
  }
  delete services;
  delete config;
  return 0;
}

}  // namespace tav
