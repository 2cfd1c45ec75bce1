// Projects: lists of client commands kept below projectsDir, one folder per
// owner. saveProject starts recording (the dispatcher writes the recorded
// commands), loadProject sends a project back, listProjects lists them with
// the counts of the session of the same name.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"
#include "protocol/command_handlers.h"
#include "protocol/server.h"
#include "store/paths.h"
#include "store/store.h"

namespace tav {

namespace {

constexpr size_t kPathLimit = 1023;
constexpr size_t kLineSize = 1024;

// The owner's folder: the owner id made one safe path component, so that
// "../.." in a client's description never leads outside projectsDir, and
// the same owner always finds its projects again.
std::string ownerFolder(const Server& server) {
  return server.config().getActiveValue("projectsDir") + "/" + safePathComponent(server.client().ownerId);
}

std::string projectPath(const Server& server, const std::string& name) {
  checkClientPath(name);
  std::string path = ownerFolder(server) + "/" + name;
  if (path.size() > kPathLimit) throw Exception::format("Cannot open %s", path.substr(0, kPathLimit).c_str());
  return path;
}

std::string withoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

void commandSaveProject(Server& server, const CommandLine& command) {
  server.closeProjectFile();
  std::string path = projectPath(server, command.arg(0));
  mkdirs(path);
  server.openProjectFile(path);
  Log::instance().logf(kLogCommand, "project %s started", path.c_str());
  server.okText("");
}

void commandLoadProject(Server& server, const CommandLine& command) {
  server.closeProjectFile();
  std::string path = projectPath(server, command.arg(0));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) throw Exception::format("Cannot open %s", path.c_str());
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) server.notifyText("HINT", withoutLineEnd(line));
  server.okText("");
}

void commandListProjects(Server& server, const CommandLine&) {
  std::string folder = ownerFolder(server);
  std::optional<std::vector<std::string>> names = directoryEntries(folder);
  if (!names) throw Exception::format("Cannot open the directory %s", folder.c_str());
  const ClientInfo& client = server.client();
  for (const std::string& name : *names) {
    SessionCounts counts = server.store().sessionInfo(client.ownerId, client.loginKey, name);
    struct stat st;
    long long modified = ::stat((folder + "/" + name).c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    server.notify("HINT", "%s %d %d %lld %lld", encodeName(name).c_str(), counts.files, counts.tracks,
                  static_cast<long long>(counts.sizeInKBytes), modified);
  }
  server.okText("");
}

}  // namespace tav
