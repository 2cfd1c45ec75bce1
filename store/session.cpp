#include "store/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/input_stream.h"
#include "log/log.h"
#include "store/audio_converter.h"
#include "store/paths.h"
#include "store/skip_bytes.h"
#include "store/store.h"

namespace tav {

namespace {

// What one Store::write takes of an upload. The stream delivers at most its
// buffer at a time; gathering a larger chunk first keeps the per-write work
// (the burning check, freeSpace's file-system query, the store's lock) small
// against the bytes, so an upload runs as fast as a plain copy.
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kZeroPiece = 65536;

void setTimes(const std::string& path, time_t time) {
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

Session::Session(Store& store, int connectionNumber, std::string name, std::string path)
    : store_(store),
      connectionNumber_(connectionNumber),
      name_(std::move(name)),
      path_(stripTrailingSlashes(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    createDirectories(path_);
    try {
      atomicWriteFile(infoFilePath(path_), "");
    } catch (const Exception&) {
      throw Exception("internal error: Cannot create infofile.");
    }
    isNew_ = true;
    return;
  }
  SessionCounts counts = readSessionInfo(path_);
  files_ = counts.files;
  tracks_ = counts.tracks;
  totalBytes_ = counts.sizeInKBytes * 1024;
}

Session::~Session() {
  try {
    close();
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "Session::~Session: " + e.message());
  }
}

SessionCounts Session::counts() const { return {(totalBytes_ + 1023) / 1024, files_, tracks_}; }

void Session::close() {
  if (closed_) return;
  closed_ = true;
  // Whatever goes wrong with the files, the slot in the store must be
  // given back, or the session line would stand still.
  try {
    finish();
  } catch (const Exception& e) {
    Log::instance().log(kLogCommand, "Session::close: " + e.message());
  }
  store_.unregister(*this);
  if (store_.settings().removeSessions) store_.removeSession(name_);
}

void Session::finish() {
  if (converter_) closeAudioTrack();
  closeOpenFile();
  writeSessionInfo(path_, counts());
}

void Session::closeOpenFile() { putFileEnd(-1, 0); }

// ---- Byte transfer ----

void Session::checkSize(int64_t length) const {
  int64_t limitKB = static_cast<int64_t>(store_.settings().maxMBytesPerSession) * 1024;
  if ((totalBytes_ + length + 1023) / 1024 > limitKB) throw Exception("session to big");
}

void Session::copy(const char* buffer, size_t length, int fd) {
  checkSize(static_cast<int64_t>(length));
  if (fd == -1) throw Exception("Session::copy: fd == -1");
  store_.write(buffer, length, fd);
  totalBytes_ += static_cast<int64_t>(length);
}

void Session::copyFromStream(InputStream& in, int fd, int64_t remaining) {
  try {
    checkSize(remaining);
    if (fd == -1) throw Exception("Session::copy2: fd == -1");
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(remaining, kChunkSize)));
    while (remaining > 0) {
      size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kChunkSize));
      size_t filled = 0;
      bool ended = false;
      while (filled < want && !ended) {
        long n = in.readBytes(buffer.data() + filled, want - filled);
        if (n <= 0) ended = true;
        else filled += static_cast<size_t>(n);
      }
      remaining -= static_cast<int64_t>(filled);
      // What did arrive of a cut-off upload is kept, as it would have been
      // chunk by chunk.
      if (filled > 0) store_.write(buffer.data(), filled, fd);
      totalBytes_ += static_cast<int64_t>(filled);
      if (ended) throw Exception("unexpected end of inStream");
    }
  } catch (const Exception&) {
    skipBytes(in, remaining);
    throw;
  }
}

// ---- Data track ----

std::string Session::dataTrackPath(std::string_view name) {
  checkClientPath(name);
  struct stat st;
  // A track linked to a server directory is no place to store into.
  if (currentTrack_.empty() || ::lstat(currentTrack_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    newTrack("dir", false);
  }
  checkNoLink(currentTrack_, name);
  return currentTrack_;
}

// Links made by linkFile may point anywhere on the server; nothing is ever
// created, replaced or removed through one. Sessions loaded from disk may
// hold links of an earlier connection, so the walk is made whatever the
// link count says.
void Session::checkNoLink(const std::string& trackDir, std::string_view name) const {
  std::string prefix = trackDir;
  size_t position = 0;
  while (position < name.size()) {
    if (name[position] == '/') {
      ++position;
      continue;
    }
    size_t end = std::min(name.find('/', position), name.size());
    prefix += '/';
    prefix += name.substr(position, end - position);
    position = end;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) throw Exception("file name contains link");
  }
}

void Session::putFileStart(std::string_view name) {
  std::string path = joinPath(dataTrackPath(name), name);
  closeOpenFile();
  createDirectories(parentOf(path));
  store_.deleteTree(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    Log::instance().log(kLogCommand, "Session::putFileStart: fopen");
    throw Exception("cannot open file");
  }
  openFd_ = fd;
  openFilePath_ = path;
  ++files_;
}

void Session::putFileContinue(InputStream& in, int64_t length) {
  if (openFd_ < 0) {
    skipBytes(in, length);
    Log::instance().log(kLogCommand, "Session::putFileContinue: no open file");
    throw Exception("no open file");
  }
  copyFromStream(in, openFd_, length);
}

void Session::putFileContinue(const char* buffer, size_t length) {
  if (openFd_ < 0) {
    Log::instance().log(kLogCommand, "Session::putFileContinue: no open file");
    throw Exception("no open file");
  }
  copy(buffer, length, openFd_);
}

void Session::putFileEnd(int mode, time_t time) {
  if (openFd_ < 0) return;
  if (mode >= 0) {
    ::fchmod(openFd_, static_cast<mode_t>(mode) & 07777);
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ::futimens(openFd_, times);
  }
  ::close(openFd_);
  openFd_ = -1;
  openFilePath_.clear();
}

void Session::putFile(std::string_view name, int64_t size, int mode, time_t time, InputStream& in) {
  try {
    putFileStart(name);
  } catch (const Exception&) {
    skipBytes(in, size);
    throw;
  }
  try {
    copyFromStream(in, openFd_, size);
  } catch (const Exception&) {
    putFileEnd(mode, time);
    throw;
  }
  putFileEnd(mode, time);
}

void Session::checkDummyArguments(int64_t size, std::string_view name) {
  if (name.size() > 1024 || size < static_cast<int64_t>(name.size()) + 20) throw Exception("error in command");
}

std::string Session::dummyHeader(int64_t size, std::string_view encodedName) {
  return "///... " + std::to_string(size) + " " + std::string(encodedName) + " *";
}

void Session::putDummy(std::string_view name, int64_t size, int mode, time_t time, std::string_view header) {
  putFileStart(name);
  try {
    copy(header.data(), header.size(), openFd_);
    const std::vector<char> zeros(kZeroPiece, 0);
    for (int64_t written = static_cast<int64_t>(header.size()); written < size;) {
      size_t piece = static_cast<size_t>(std::min<int64_t>(size - written, kZeroPiece));
      copy(zeros.data(), piece, openFd_);
      written += static_cast<int64_t>(piece);
    }
  } catch (const Exception&) {
    putFileEnd(mode, time);
    throw;
  }
  putFileEnd(mode, time);
}

void Session::mkdir(std::string_view path, int /*mode*/, time_t time) {
  std::string full = joinPath(dataTrackPath(path), path);
  if (!createDirectories(full)) throw Exception("cannot create directory");
  setTimes(full, time);
}

void Session::remove(std::string_view path) {
  std::string full = joinPath(dataTrackPath(path), path);
  createDirectories(parentOf(full));
  store_.deleteTree(full);
}

void Session::linkFile(const std::string& source, std::string_view name) {
  std::string full = joinPath(dataTrackPath(name), name);
  createDirectories(parentOf(full));
  if (::symlink(source.c_str(), full.c_str()) != 0) throw Exception("cannot create link");
  ++links_;
}

}  // namespace tav
