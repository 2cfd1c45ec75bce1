// The environment checks of the reload that look at single tools and files:
// a tool's presence and root rights, the daemon user's access to its files
// and raw devices, and what the installed cdrecord's help offers.

#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "config/file_access.h"
#include "config/tool_run.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr int kInternalCopyFlag = 1;
constexpr int kRootFlag = 4;
constexpr int kAccessDepth = 1024;

// Tools that reach the writers directly need root rights: the server's
// copy belongs to root and has the set-user-id bit.
void checkRunsAsRoot(std::string_view tool, const std::string& path, const std::string& group) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw Exception("Cannot find " + path);
  if (status.st_uid == 0 && (status.st_mode & S_ISUID) != 0) return;
  throw Exception("Cannot run " + std::string(tool) + " as root",
                  "Try\n<ul>\n<li>run<br>[chown root." + group + " " + path + "]<br>[chmod 4750 " + path +
                      "]</li></ul>");
}

}  // namespace

void Config::checkTool(std::string_view tool, int flags) const {
  std::string name(tool);
  bool simulation = getActiveBoolean("simulation");
  if (!simulation && (flags & kInternalCopyFlag) != 0) {
    std::string internal = getActiveValue(name + "InternalPath");
    if (!isReadable(internal))
      throw Exception("Cannot read the required tool " + internal, "/config/error/" + name + ".html");
  }
  std::string path = stripTrailingSlashes(toolPath(tool));
  if (!pathExists(path)) {
    throw Exception("The tool " + name + " (" + path + ") does not exist", "/config/tools.html#" + name);
  }
  if (!simulation && (flags & (kInternalCopyFlag | kRootFlag)) != 0) checkRunsAsRoot(tool, path, group());
  Log::instance().logf(kLogConnection, "%s = %s", name.c_str(), path.c_str());
}

void Config::checkAccess(std::string_view label, const std::string& path) const {
  if (uid() == 0) return;
  if (isReadWritable(path, uid(), gid(), kAccessDepth)) return;
  throw Exception("The user \"" + user() + "\" cannot read and/or write the " + std::string(label) + " \"" + path +
                      "\"",
                  "Try\n<ul>\n<li>run<br>[chown " + user() + " " + path + "]</li></ul>");
}

void Config::checkRawDevices() const {
  if (getActiveBoolean("simulation")) return;
  std::string helper = getActiveValue("rootGatePath");
  for (const WriterRecord& writer : writers()) {
    const std::string& device = writer.rawDevice;
    if (!pathExists(device)) throw Exception("The raw device " + device + " does not exist!");
    runTool({helper, {"-prepareDevice", "dev=" + device, "uid=" + std::to_string(uid())}});
    if (::access(device.c_str(), R_OK | W_OK) == 0) continue;
    throw Exception("Cannot read and/or write the raw device " + device + "!",
                    "Try\n<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>$ chown " +
                        user() + " " + device + "\n$ chmod u+rw " + device + "</pre></td></tr></table>");
  }
}

void Config::probeCdrecordHelp() {
  bool gracetime = false;
  bool tao = false;
  runTool({toolPath("cdrecord"), {"-help"}}, [&](std::string_view line) {
    if (line.find("gracetime=#") != std::string_view::npos) gracetime = true;
    if (line.find("-tao") != std::string_view::npos) tao = true;
  });
  // What the installed cdrecord offers overrides the file.
  if (gracetime) setConfiguredValue("gracetime", 2);
  if (tao) setConfiguredValue("cdrecordWantsTAO", true);
}

}  // namespace tav
