// tav-config-docs: what the build makes from the configuration's own tables
// for an installed server, so that the package can never describe or ship
// other defaults than the daemon's.
//   tav-config-docs man VERSION   the groff source of TAVserver.conf(5)
//   tav-config-docs keys          the items' keys, one a line, for the
//                                 install's check of the page
//   tav-config-docs defaults DIR  config, greeting and waitForCD as the
//                                 daemon makes them in /etc/TAVserver
// Run at build time only; never installed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "config/config_manual.h"
#include "config/key_table.h"
#include "foundation/exception.h"
#include "foundation/files.h"

namespace {

// The daemon's user and group of an installed server, named by its root file.
constexpr const char* kServiceAccount = "tavserver";
constexpr const char* kInstalledConfigDir = "/etc/TAVserver";

// The defaults of an installed server: none of the variables that move
// them may leak in from the build's environment.
void clearPathEnvironment() {
  for (const char* name : {"CONFIGDIR", "TAVserverConfig", "BINDIR", "TOOLSDIR", "LOGDIR", "SPOOLDIR", "PROJECTSDIR",
                           "EXPORTDIR", "HTTPDIR"})
    ::unsetenv(name);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int printManualPage(const char* version) {
  clearPathEnvironment();
  tav::KeyEnvironment env = tav::KeyEnvironment::fromProcess(kInstalledConfigDir, "/nonexistent", {});
  std::fputs(tav::configManualPage(tav::keyDocs(env), version).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int printKeys() {
  tav::KeyEnvironment env = tav::KeyEnvironment::fromProcess(kInstalledConfigDir, "/nonexistent", {});
  for (const tav::KeyDoc& doc : tav::keyDocs(env)) std::printf("%s\n", doc.key.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The daemon makes the files in a scratch copy of /etc/TAVserver; the
// scratch prefix is then taken out of the texts that name their own path.
int writeDefaults(const std::string& outDir) {
  namespace fs = std::filesystem;
  clearPathEnvironment();
  char pattern[] = "/tmp/tav-config-docs-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  std::string scratch = pattern;
  std::string configDir = scratch + kInstalledConfigDir;
  int status = 0;
  try {
    fs::create_directories(configDir);
    std::string account = std::string(kServiceAccount) + ":x:990:990::/var/TAVserver:/usr/sbin/nologin\n";
    tav::atomicWriteFile(scratch + "/passwd", account);
    tav::atomicWriteFile(scratch + "/group", std::string(kServiceAccount) + ":x:990:\n");
    tav::atomicWriteFile(configDir + "/config-root",
                         std::string("user ") + kServiceAccount + "\ngroup " + kServiceAccount + "\n");
    ::setenv("CONFIGDIR", configDir.c_str(), 1);
    tav::SystemFiles files;
    files.passwdFile = scratch + "/passwd";
    files.groupFile = scratch + "/group";
    files.procVersion = "/nonexistent";
    files.toolSearchDirs = {};
    tav::Config config("", files);
    // Made again now that the root file has named the service user.
    fs::remove(config.configFile());
    config.createConfigFile();
    fs::create_directories(outDir);
    for (const char* name : {"config", "greeting", "waitForCD"}) {
      std::string text = tav::readWholeFile(configDir + "/" + name);
      tav::atomicWriteFile(tav::joinPath(outDir, name), replaceAll(text, scratch, ""));
    }
  } catch (const tav::Exception& e) {
    std::fprintf(stderr, "tav-config-docs: %s\n", e.message().c_str());
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tav-config-docs: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "keys" && argc == 2) return printKeys();
  if (argc != 3) mode.clear();
  if (mode == "man") return printManualPage(argv[2]);
  if (mode == "defaults") return writeDefaults(argv[2]);
  std::fprintf(stderr, "usage: %s man VERSION | keys | defaults DIR\n", argv[0]);
  return 2;
}
