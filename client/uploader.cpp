/*
 * Plans what a job will send and then streams it over a command session. The plan functions visit
 * the given paths first and record size, mode and time, so an unreadable file or a clash of names
 * is found before upload sends anything. upload then walks the plan in order: announcement,
 * contents, reply. The announced size binds both sides, so unless the job is cancelled
 * sendContents delivers exactly that many bytes, whatever became of the file since planning.
 */
#include "client/uploader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "client/command_session.h"
#include "client/wire.h"
#include "foundation/exception.h"

namespace tav::client {

namespace {

// The most that is read and sent between two looks at cancel.
constexpr size_t kPiece = 1 << 20;
constexpr int kReplyMillis = 10 * 60 * 1000;

// Follows symbolic links, so a link is planned as what it points to and a dangling one is an
// error.
struct stat statOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw Exception::format("cannot read %s: %s", path.c_str(), std::strerror(errno));
  return st;
}

std::string baseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowerSuffix(const std::string& path) {
  size_t dot = path.rfind('.');
  // A dot with a slash behind it belongs to a directory: "mix.d/track" has no suffix,
  // "mix.d/a.WAV" gives wav.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string suffix = path.substr(dot + 1);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  return suffix;
}

// Opens the file only to see whether that works, since stat succeeds without read permission.
void checkReadable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception::format("cannot read %s: %s", path.c_str(), std::strerror(errno));
  ::close(fd);
}

// Collects the entries of a data disc, a directory before what it holds. claimed_ has the disc
// paths already taken, across all paths given to add; open_ has the directories on the current
// descent.
class DataTrackPlanner {
 public:
  UploadPlan plan;

  void add(const std::string& path) {
    struct stat st = statOf(path);
    // A given directory gets no entry of its own: the empty target puts its contents at the top of
    // the disc.
    if (S_ISDIR(st.st_mode)) {
      contents(path, "", st);
    } else {
      file(path, baseName(path), st);
    }
  }

 private:
  void file(const std::string& source, const std::string& target, const struct stat& st) {
    // Comes before checkReadable, because opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(st.st_mode)) throw Exception::format("%s is neither a file nor a directory", source.c_str());
    checkReadable(source);
    claim(target, source);
    plan.entries.push_back({source, target, "", false, static_cast<uint64_t>(st.st_size),
                            static_cast<mode_t>(st.st_mode & 07777), st.st_mtime});
    plan.totalBytes += static_cast<uint64_t>(st.st_size);
  }

  void directory(const std::string& source, const std::string& target, const struct stat& st) {
    // Folders of the same name merge: if two given folders both hold docs, the second adds only
    // its contents, and the mode and time of the first stand.
    if (!claimed_.count(target)) {
      claim(target, source);
      plan.entries.push_back({source, target, "", true, 0, static_cast<mode_t>(st.st_mode & 07777), st.st_mtime});
    }
    contents(source, target, st);
  }

  // The entries of a directory in name order, so a disc comes out the same
  // every time.
  void contents(const std::string& source, const std::string& target, const struct stat& st) {
    // Device and inode identify a directory whichever path or link led to it.
    auto key = std::make_pair(st.st_dev, st.st_ino);
    if (!open_.insert(key).second) return;  // a link back into itself
    DIR* dir = ::opendir(source.c_str());
    if (!dir) throw Exception::format("cannot read %s: %s", source.c_str(), std::strerror(errno));
    // The names are gathered and the handle closed before descending, so a deep tree does not hold
    // one descriptor per level.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = source + (source.back() == '/' ? "" : "/") + name;
      std::string child = target.empty() ? name : target + "/" + name;
      struct stat entry = statOf(path);
      if (S_ISDIR(entry.st_mode)) {
        directory(path, child, entry);
      } else {
        file(path, child, entry);
      }
    }
    // Only directories still being walked count as a loop. One reached twice through separate
    // links is written twice.
    open_.erase(key);
  }

  void claim(const std::string& target, const std::string& source) {
    if (!claimed_.insert(target).second) throw Exception::format("two files would be %s on the disc (%s)", target.c_str(), source.c_str());
  }

  std::set<std::string> claimed_;
  std::set<std::pair<dev_t, ino_t>> open_;
};

UploadEntry trackEntry(const std::string& path, const std::string& type) {
  struct stat st = statOf(path);
  if (!S_ISREG(st.st_mode)) throw Exception::format("%s is not a file", path.c_str());
  checkReadable(path);
  // A track is announced by type and size alone, so the name and the fixed mode do not reach the
  // server.
  return {path, baseName(path), type, false, static_cast<uint64_t>(st.st_size), 0644, st.st_mtime};
}

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
  return text;
}

// The command line that announces the entry.
std::string announcement(const UploadEntry& entry) {
  std::string size = std::to_string(entry.size);
  std::string time = std::to_string(static_cast<long long>(entry.mtime));
  // A track type decides first, whatever the other fields say: an image of 2048 bytes gives
  // "putTrack iso 2048".
  if (!entry.trackType.empty()) return "putTrack " + entry.trackType + " " + size;
  if (entry.directory) return "mkdir " + encodeArgument(entry.target) + " " + octal(entry.mode) + " " + time;
  return "putFile " + encodeArgument(entry.target) + " " + size + " " + octal(entry.mode) + " " + time;
}

// Sends exactly the announced bytes; a file that shrank meanwhile is
// padded, so the server still reads the announced count, and reported.
void sendContents(CommandSession& session, const UploadEntry& entry, uint64_t& sent, uint64_t total,
                  const UploadProgress& progress, const UploadCancel& cancel) {
  int fd = ::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The server waits for the bytes all the same.
    std::string zeros(kPiece, '\0');
    // Zeros in the announced number keep the stream in step; without them the server would take
    // the next command line for file content.
    for (uint64_t left = entry.size; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      session.sendRaw(std::string_view(zeros.data(), n));
      left -= n;
    }
    throw Exception::format("cannot read %s: %s", entry.source.c_str(), std::strerror(errno));
  }
  std::string buffer(kPiece, '\0');
  bool shrank = false;
  for (uint64_t left = entry.size; left > 0;) {
    // Stopping here leaves the announced count short, so the session cannot carry another command
    // after this exception.
    if (cancel && cancel()) {
      ::close(fd);
      throw Exception("interrupted: nothing was written");
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    // After the first shortfall the file is not read again, so the remainder is zeros even if it
    // grows back.
    ssize_t n = shrank ? 0 : ::read(fd, buffer.data(), want);
    // Going round again also asks cancel, so a signal can stop the upload here.
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error are treated alike. With 1500000 bytes announced and 1200000
    // left in the file, the reads give 1048576 and 151424, then 300000 zeros follow. The buffer
    // still holds the previous piece, hence the fill.
    if (n <= 0) {
      shrank = true;
      std::fill(buffer.begin(), buffer.begin() + static_cast<long>(want), '\0');
      n = static_cast<ssize_t>(want);
    }
    session.sendRaw(std::string_view(buffer.data(), static_cast<size_t>(n)));
    left -= static_cast<uint64_t>(n);
    sent += static_cast<uint64_t>(n);
    if (progress) progress(sent, total);
  }
  ::close(fd);
  // Thrown only once the full count has gone out. A file that grew is cut at the announced size
  // and not reported.
  if (shrank) throw Exception::format("%s changed while it was sent", entry.source.c_str());
}

}  // namespace

UploadPlan planDataTrack(const std::vector<std::string>& paths) {
  DataTrackPlanner planner;
  for (const std::string& path : paths) planner.add(path);
  // A member of a local object is not moved by a plain return, so the move is spelled out.
  return std::move(planner.plan);
}

UploadPlan planAudioTracks(const std::vector<std::string>& paths) {
  UploadPlan plan;
  for (const std::string& path : paths) {
    // The suffix alone decides; the contents are not looked at. Order and repeats are kept, so a
    // file given twice becomes two tracks.
    std::string type = lowerSuffix(path);
    if (type != "wav" && type != "mp3" && type != "ogg")
      throw Exception::format("%s is not a WAV, MP3 or Ogg Vorbis file", path.c_str());
    plan.entries.push_back(trackEntry(path, type));
    plan.totalBytes += plan.entries.back().size;
  }
  return plan;
}

UploadPlan planImageTrack(const std::string& path) {
  UploadPlan plan;
  plan.entries.push_back(trackEntry(path, "iso"));
  plan.totalBytes = plan.entries.back().size;
  return plan;
}

void checkSessionLimit(const Greeting& greeting, const UploadPlan& plan) {
  int limitMB = greeting.number("maxMBTransferPerProject", 0);
  // A limit that is absent or 0 means none, and a total equal to the limit passes. The cast comes
  // before the multiplication, since 2048 times 1048576 already exceeds a 32-bit int.
  if (limitMB <= 0 || plan.totalBytes <= static_cast<uint64_t>(limitMB) * 1048576) return;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(plan.totalBytes) / 1048576);
  throw Exception::format("the files are %s, the server takes at most %d MB per disc (maxMBytesPerSession)", size,
                          limitMB);
}

void upload(CommandSession& session, const UploadPlan& plan, const UploadProgress& progress,
            const UploadCancel& cancel) {
  uint64_t sent = 0;
  if (progress) progress(0, plan.totalBytes);
  for (const UploadEntry& entry : plan.entries) {
    // Covers directories and empty files, for which the loop in sendContents never asks.
    if (cancel && cancel()) throw Exception("interrupted: nothing was written");
    session.send(announcement(entry));
    if (!entry.directory) sendContents(session, entry, sent, plan.totalBytes, progress, cancel);
    // Audio is converted while it arrives, so its reply may take a while.
    ServerLine reply = session.finalReply(kReplyMillis);
    // The reply is read before the next entry is announced, so a refusal names the right source
    // and ends the upload there.
    if (reply.kind != LineKind::kOk) throw Exception::format("%s: %s", entry.source.c_str(), reply.text.c_str());
  }
}

}  // namespace tav::client
