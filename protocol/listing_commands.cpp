// The commands about the export directory: listing it (list, stat) and
// taking files and tracks from it into the open session (linkFile,
// linkTrack).
#include <sys/stat.h>

#include <vector>

#include "audio/audio_listing.h"
#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "protocol/command_handlers.h"
#include "protocol/md5_listing.h"
#include "protocol/server.h"
#include "protocol/upload.h"
#include "store/paths.h"
#include "store/session.h"

namespace tav {

namespace {

// Bounds the recursion in addTree. stat follows symbolic links, so a link pointing back up the
// tree would otherwise recurse without end.
constexpr int kTreeDepth = 10;
// Added to the KB total so that it prints with ten digits. commandStat appends it to the file
// count without a blank, and a reader can split the two again by taking the last ten digits. This
// holds while the total stays below 9000000000 KB.
constexpr int64_t kTreeSizeBase = 1000000000;
constexpr std::string_view kDefaultLinkFile = "RA5Duvado.rez";

// Does no checking of its own: each command passes the client's path through checkClientPath
// before it gets here.
std::string exportPath(const Server& server, const std::string& path) {
  return joinPath(server.config().getActiveValue("exportDir"), path);
}

// True for directories as well as files. A dangling symbolic link or a path that stat may not
// reach counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "d" or "f", a blank and the size in bytes.
std::string listingLine(const struct stat& st) {
  return std::string(S_ISDIR(st.st_mode) ? "d " : "f ") + std::to_string(static_cast<long long>(st.st_size));
}

// Trailing slashes go first, so that "music/cd1/" gives "cd1" and not an empty name.
std::string lastComponent(const std::string& path) {
  std::string trimmed = stripTrailingSlashes(path);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

struct TreeSize {
  int64_t files = 0;
  int64_t kiloBytes = 0;
};

// Files below the directory, each rounded up to whole KB, down to
// kTreeDepth levels of directories (the directory itself is the first).
void addTree(const std::string& dir, int depth, TreeSize& size) {
  std::optional<std::vector<std::string>> names = directoryEntries(dir);
  // A directory that cannot be read adds nothing, and the totals of the rest still stand.
  if (!names) return;
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // An entry removed since the directory was read, or a dangling link, is left out of both
    // totals.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The start directory has depth 1, so files directly inside a tenth-level directory still
      // count, while directories found there are not entered.
      if (depth < kTreeDepth) addTree(path, depth + 1, size);
      continue;
    }
    ++size.files;
    // Rounds up per file, not over the sum: 1 byte gives 1 KB, 1024 give 1, 1025 give 2 and an
    // empty file gives 0.
    size.kiloBytes += (static_cast<int64_t>(st.st_size) + 1023) / 1024;
  }
}

// Reads the item's built-in default, which the active value used by exportPath may have replaced.
// An item whose default is not text is refused.
std::string configuredDefault(const Config& config, std::string_view key) {
  const ConfigValue& value = config.item(config.indexOf(key)).defaultValue;
  if (!std::holds_alternative<std::string>(value)) throw Exception("invalid item in getDefaultValue");
  return std::get<std::string>(value);
}

// The file to link: in the export directory, or for the client program's
// own file "RA5Duvado.rez" also in the built-in export and bin directories.
std::string linkSource(const Server& server, const std::string& exportName) {
  std::string source = exportPath(server, exportName);
  if (exists(source)) return source;
  // Only the last component is compared, so the name may carry a directory in front. Any other
  // name ends here and never reaches the built-in directories.
  if (lastComponent(exportName) != kDefaultLinkFile)
    throw Exception::format("The file %s does not exist on the server", exportName.c_str());
  source = joinPath(configuredDefault(server.config(), "exportDir"), exportName);
  if (exists(source)) return source;
  // The bin directory is searched for the bare file name, without the directory part that the
  // client gave.
  source = joinPath(configuredDefault(server.config(), "binDir"), kDefaultLinkFile);
  if (exists(source)) return source;
  throw Exception::format("The file %s does not exist on the server", source.c_str());
}

}  // namespace

void commandList(Server& server, const CommandLine& command) {
  checkClientPath(command.arg(0));
  std::string dir = exportPath(server, command.arg(0));
  std::optional<std::vector<std::string>> names = directoryEntries(dir);
  if (!names) throw Exception("not a directory");
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    // Zeroed because the result of stat is not checked: an entry that cannot be examined is then
    // listed as "f 0" and does not end the listing.
    struct stat st = {};
    ::stat(path.c_str(), &st);
    std::string suffix = S_ISDIR(st.st_mode) ? std::string() : audioListingSuffix(name, path);
    server.notifyText("HINT", listingLine(st) + " " + encodeName(name) + suffix);
  }
  server.okText("list done");
}

void commandStat(Server& server, const CommandLine& command) {
  checkClientPath(command.arg(0));
  std::string path = exportPath(server, command.arg(0));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw Exception("does not exist");
  std::string line = listingLine(st);
  if (S_ISDIR(st.st_mode)) {
    TreeSize size;
    addTree(path, 1, size);
    // The count and the offset total form one number: 3 files with 2048 KB give "31000002048",
    // which is 3 followed by 1000002048.
    line += " treeSizeKB " + std::to_string(size.files) + std::to_string(kTreeSizeBase + size.kiloBytes);
  } else if (S_ISREG(st.st_mode)) {
    line += audioListingSuffix(lastComponent(path), path);
  }
  server.notifyText("HINT", line);
  server.okText("");
}

void commandLinkFile(Server& server, const CommandLine& command) {
  const std::string& exportName = command.arg(0);
  const std::string& sessionName = command.arg(1);
  checkClientPath(exportName);
  checkClientPath(sessionName);
  // Resolved once, so that the link and the MD5 listing work on the same file even when a built-in
  // directory supplied it.
  std::string source = linkSource(server, exportName);
  server.session().linkFile(source, sessionName);
  // Sent before the final reply, because the listing's numbered lines belong to this command and
  // must precede its "OK".
  if (command.arg(2) == "md5") sendMD5Listing(server, source, sessionName);
  server.okText("file linked");
}

void commandLinkTrack(Server& server, const CommandLine& command) {
  const std::string& exportName = command.arg(0);
  const std::string& type = command.arg(1);
  checkClientPath(exportName);
  std::string source = exportPath(server, exportName);
  if (!exists(source)) throw Exception::format("Track %s does not exist on the server", exportName.c_str());
  // A decoder the configuration switched off is not run for a server file
  // either.
  checkAudioSupport(server.config(), type, [&](const std::string& text) { server.notifyText("INFO", text); });
  server.session().linkTrack(source, type);
  server.okText("track linked");
}

}  // namespace tav
