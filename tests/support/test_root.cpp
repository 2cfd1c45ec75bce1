/*
 * Builds a separate directory tree in which the daemon and its tools run, and describes it through
 * configuration files and environment variables. The constructor makes the folders first, then the
 * files, then the simulated machine, whose programs are links that a test can replace.
 * Configuration changes rewrite the whole file from the defaults and the test's own lines.
 * Programs find the tree through environment(), which is computed afresh on each call.
 */
#include "tests/support/test_root.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "tests/support/files.h"

namespace tav::test {

namespace {

std::vector<std::string> withEntry(std::vector<std::string> env, const std::string& entry) {
  // The name keeps its '=', so "PATH=" does not match an entry such as "PATHS=x". An entry must
  // therefore contain one.
  std::string name = entry.substr(0, entry.find('=') + 1);
  for (std::string& existing : env) {
    if (existing.starts_with(name)) {
      existing = entry;
      return env;
    }
  }
  env.push_back(entry);
  return env;
}

}  // namespace

TestRoot::TestRoot() : dir_("tav-e2e") {
  for (const std::string& dir : {logDir(), spoolDir(), projectsDir(), exportDir(), httpDir(), toolsDir(),
                                 standInDir(), configDir()})
    makeDirectories(dir);
  // The file below takes names, not numbers, so an id without a passwd or group entry ends the
  // set-up here.
  const struct passwd* user = ::getpwuid(::geteuid());
  const struct group* group = ::getgrgid(::getegid());
  if (!user || !group) throw std::runtime_error("the current user or group has no name");
  writeFile(configFile() + "-root", std::string("user ") + user->pw_name + "\ngroup " + group->gr_name + "\n");
  writeFile(accountsFile(), "", 0600);
  writeConfig();
  makeSimulatedMachine();
}

std::vector<std::string> TestRoot::defaultConfig() {
  // The reload checks the tools and detects the writers: the daemon runs on
  // the simulated machine, and verifies with TAVverify-dummy.
  return {"logLevel 5", "simulation on"};
}

void TestRoot::makeSimulatedMachine() {
  // The programs of this build stand in the stand-in folder (BINDIR), so a
  // test can replace any of them by writing a stand-in of the same name.
  for (const char* program : {"cdrecord-dummy", "cdrdao-dummy", "growisofs-dummy", "dvd+rw-format-dummy",
                              "dvd+rw-mediainfo-dummy", "TAVverify-dummy", "readcd-dummy", "setScheduler",
                              "REVuvodAzaz"})
    linkProgram(buildProgram(program), standInDir() + "/" + program);
  // The tools the server always runs from its own copies.
  linkProgram(buildProgram("mkisofs-dummy"), toolsDir() + "/mkisofs");
  linkProgram(buildProgram("readcd-dummy"), toolsDir() + "/readcd");
  // This runs inside the constructor and already calls environment(), so the folders must exist by
  // now. TAVSIM_DIR there names the same directory as --dir, which leads programs started later to
  // this machine.
  ProgramResult made = runProgram(buildProgram("tavsim"), {"--dir=" + simDir(), "create", "--speedup=1000"}, *this);
  if (made.status != 0) throw std::runtime_error("tavsim create failed: " + made.output);
}

void TestRoot::linkProgram(const std::string& target, const std::string& link) {
  ::unlink(link.c_str());
  // symlink fails on an existing name, hence the unlink before it. It does not look at the target,
  // so a program that was not built shows only when it is run.
  if (::symlink(target.c_str(), link.c_str()) != 0)
    throw std::runtime_error("cannot link " + link + " to " + target);
}

void TestRoot::setConfig(std::vector<std::string> lines) {
  configLines_ = std::move(lines);
  // No port is passed here and writeConfig stores none, so a portNo line from an earlier call is
  // lost unless the port is given again.
  writeConfig();
}

void TestRoot::addConfig(std::string line) {
  configLines_.push_back(std::move(line));
  writeConfig();
}

void TestRoot::writeConfig(int port) {
  // A test's line replaces the default line of the same key.
  auto keyOf = [](const std::string& line) { return line.substr(0, line.find_first_of(" \t=")); };
  std::string text;
  for (const std::string& line : defaultConfig()) {
    bool replaced = false;
    // Keys end at the first blank, tab or '=' and compare without case: a test's "loglevel=3"
    // drops the default "logLevel 5" and leaves "simulation on". Two lines of the test with the
    // same key are both written, in their order.
    for (const std::string& own : configLines_) replaced = replaced || strcasecmp(keyOf(own).c_str(), keyOf(line).c_str()) == 0;
    if (!replaced) text += line + "\n";
  }
  for (const std::string& line : configLines_) text += line + "\n";
  if (port != 0) text += "portNo " + std::to_string(port) + "\n";
  writeFile(configFile(), text);
}

void TestRoot::writeStandIn(std::string_view name, std::string_view script) {
  // Never written through a link to one of the build's programs.
  writeScript(standInDir() + "/" + std::string(name), script);
}

std::vector<std::string> TestRoot::environment(const std::vector<std::string>& extra) const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "PATH=" + standInDir() + ":" + (path ? path : "/usr/bin:/bin"),
      "CONFIGDIR=" + configDir(),
      "LOGDIR=" + logDir(),
      "SPOOLDIR=" + spoolDir(),
      "PROJECTSDIR=" + projectsDir(),
      "EXPORTDIR=" + exportDir(),
      "HTTPDIR=" + httpDir(),
      "BINDIR=" + standInDir(),
      "TOOLSDIR=" + toolsDir(),
      "pidFile=" + pidFile(),
      "TAVSIM_DIR=" + simDir(),
  };
  for (const std::string& entry : extra) env = withEntry(std::move(env), entry);
  return env;
}

void TestRoot::exportEnvironment() const {
  // Changes this process itself, for code that runs inside the test, and restores nothing.
  // Splitting at the first '=' keeps later ones in the value.
  for (const std::string& entry : environment()) {
    size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args, const TestRoot& root,
                         std::string_view input) {
  return runProgram(path, args, root.environment(), input);
}

}  // namespace tav::test
