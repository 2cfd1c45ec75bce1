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
#include "store/session_counts.h"
#include "store/skip_bytes.h"
#include "store/store.h"
#include "store/upload_source.h"

namespace tav {

namespace {

// What one Store::write takes of an upload. Gathering a chunk first keeps
// the per-write work (the burning check, the room check, the store's lock
// taken twice) small against the bytes. A large upload gets large writes,
// as a fast plain copy makes them; a small one a small buffer, since
// every fresh page of it is a fault, and the faults of hundreds of
// uploads at once queue on the process's one memory map.
constexpr size_t kChunkSize = 128 * 1024;
constexpr size_t kLargeChunkSize = 1024 * 1024;
constexpr int64_t kLargeUpload = 64 * 1048576;
constexpr size_t kZeroPiece = 65536;

}  // namespace

Session::Session(Store& store, int connectionNumber, std::string name, std::string path)
    : store_(store),
      connectionNumber_(connectionNumber),
      name_(std::move(name)),
      path_(stripTrailingSlashes(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    createDirectories(path_);
    dir_ = openDirectory(path_);
    // An empty file has no old contents to keep and no bytes to flush: it
    // is made in place, which spares every new session a flush to disk.
    Descriptor info;
    if (dir_.valid()) {
      info = Descriptor(::openat(dir_.get(), std::string(kInfoFileName).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    if (!info.valid()) {
      dir_ = Descriptor();
      ::rmdir(path_.c_str());
      throw Exception("internal error: Cannot create infofile.");
    }
    isNew_ = true;
    return;
  }
  load();
}

void Session::load() {
  dir_ = openDirectory(path_);
  if (!dir_.valid()) throw Exception("internal error: Cannot read sessionInfo.");
  SessionCounts recorded = recordedCounts(path_);
  recorded_ = recorded;
  DiskContents disk = diskContents(dir_.get());
  bool rebuilt = false;
  SessionCounts counts = settledCounts(name_, recorded, disk, &rebuilt);
  files_ = counts.files;
  tracks_ = counts.tracks;
  totalBytes_ = rebuilt ? disk.bytes : counts.sizeInKBytes * 1024;
  // Rebuilt counts are recorded at once, so that the next reader sees them.
  // The store's lock is held while a session is made: the record is
  // written directly, without making room (a failure only means the next
  // opening rebuilds them again).
  if (counts == recorded_) return;
  std::string text = formatCountsRecord(counts);
  if (openRecord() && ::pwrite(record_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    recorded_ = counts;
  } else {
    Log::instance().log(kLogError, "session " + name_ + ": internal error: Cannot write sessionInfo.");
  }
}

bool Session::openRecord() {
  if (!record_.valid()) {
    record_ = Descriptor(::openat(dir_.get(), std::string(kCountsFileName).c_str(),
                                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  }
  return record_.valid();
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
  if (store_.settings().removeSessions) {
    // Nothing of it stays, so there are no counts to keep either.
    discard();
    return;
  }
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
}

void Session::discard() {
  if (closed_) return;
  closed_ = true;
  // The decoder is stopped and every descriptor given back before the
  // tree is moved aside; the removal gives its bytes back.
  converter_.reset();
  openFile_ = Descriptor();
  openFileDir_ = Descriptor();
  openFileName_.clear();
  record_ = Descriptor();
  store_.dropSession(*this);
}

void Session::finish() {
  if (converter_) closeAudioTrack();
  discardOpenFile();
  if (store_.writeInfoFile(path_, counts())) {
    ::unlinkat(dir_.get(), std::string(kCountsFileName).c_str(), 0);
  } else {
    // The record keeps the counts until the info file can be written.
    recordOrLog();
  }
}

void Session::record() {
  SessionCounts now = counts();
  if (now == recorded_) return;
  if (!openRecord()) throw Exception("internal error: Cannot write sessionInfo.");
  store_.writeCountsRecord(record_.get(), formatCountsRecord(now));
  recorded_ = now;
}

void Session::recordOrLog() {
  try {
    record();
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "session " + name_ + ": " + e.message());
  }
}

void Session::closeOpenFile() { putFileEnd(-1, 0); }

void Session::discardOpenFile() {
  if (!openFile_.valid()) return;
  struct stat open;
  struct stat named;
  // A file the client removed itself was given back then.
  bool stillThere = ::fstat(openFile_.get(), &open) == 0 &&
                    ::fstatat(openFileDir_.get(), openFileName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    open.st_ino == named.st_ino && open.st_dev == named.st_dev;
  if (stillThere) {
    int64_t bytes = static_cast<int64_t>(open.st_size);
    if (::ftruncate(openFile_.get(), 0) == 0) store_.accountBytes(-bytes);
    ::unlinkat(openFileDir_.get(), openFileName_.c_str(), 0);
    totalBytes_ = std::max<int64_t>(0, totalBytes_ - bytes);
    --files_;
  }
  openFile_ = Descriptor();
  openFileDir_ = Descriptor();
  openFileName_.clear();
  recordOrLog();
}

// ---- Byte transfer ----

void Session::checkSize(int64_t length) const {
  // Compared as differences: an announced length may be anything up to
  // the largest 64-bit number.
  int64_t limit = static_cast<int64_t>(store_.settings().maxMBytesPerSession) * 1048576;
  if (length < 0 || totalBytes_ > limit || length > limit - totalBytes_) throw Exception("session to big");
}

void Session::copy(const char* buffer, size_t length, int fd) {
  checkSize(static_cast<int64_t>(length));
  if (fd == -1) throw Exception("Session::copy: fd == -1");
  size_t written = 0;
  try {
    store_.write(buffer, length, fd, &written);
  } catch (const Exception&) {
    totalBytes_ += static_cast<int64_t>(written);
    throw;
  }
  totalBytes_ += static_cast<int64_t>(length);
}

void Session::copyFromStream(InputStream& in, int fd, int64_t remaining) {
  try {
    checkSize(remaining);
    if (fd == -1) throw Exception("Session::copy2: fd == -1");
    // Not zero-filled: every byte written was read first.
    const int64_t chunkSize = remaining >= kLargeUpload ? kLargeChunkSize : kChunkSize;
    std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::min(remaining, chunkSize)));
    // A stream that can, reads the bytes straight into the chunk.
    UploadSource* direct = dynamic_cast<UploadSource*>(&in);
    while (remaining > 0) {
      size_t want = static_cast<size_t>(std::min(remaining, chunkSize));
      size_t filled = 0;
      bool ended = false;
      while (filled < want && !ended) {
        char* to = buffer.get() + filled;
        long n = direct ? direct->readInto(to, want - filled) : in.readBytes(to, want - filled);
        if (n <= 0) ended = true;
        else filled += static_cast<size_t>(n);
      }
      remaining -= static_cast<int64_t>(filled);
      if (filled > 0) copy(buffer.get(), filled, fd);
      if (ended) throw Exception("unexpected end of inStream");
    }
  } catch (const Exception&) {
    skipBytes(in, remaining);
    throw;
  }
}

// ---- Data track ----

std::string Session::trackEntry() const {
  size_t slash = currentTrack_.rfind('/');
  return slash == std::string::npos ? currentTrack_ : currentTrack_.substr(slash + 1);
}

Descriptor Session::dataTrack() {
  // A track linked to a server directory is no place to store into: only
  // a directory the session made itself is opened (O_NOFOLLOW).
  if (!currentTrack_.empty()) {
    if (Descriptor track = openDirectoryAt(dir_.get(), trackEntry()); track.valid()) return track;
  }
  newTrack("dir", false);
  Descriptor track;
  if (::mkdirat(dir_.get(), trackEntry().c_str(), 0700) == 0) track = openDirectoryAt(dir_.get(), trackEntry());
  if (!track.valid()) {
    dropFreshTrack();
    throw Exception("cannot create directory");
  }
  trackFresh_ = false;
  return track;
}

Session::Target Session::target(std::string_view name) {
  checkClientPath(name);
  Descriptor track = dataTrack();
  std::vector<std::string> components = pathComponents(name);
  if (components.empty()) return {std::move(track), ""};
  Descriptor parent = walkDirectories(track.get(), components, components.size() - 1, true);
  if (parent.valid() && isLinkAt(parent.get(), components.back())) throw Exception("file name contains link");
  return {std::move(parent), components.back()};
}

void Session::putFileStart(std::string_view name) {
  Target target = this->target(name);
  closeOpenFile();
  Descriptor fd;
  if (target.parent.valid() && !target.last.empty()) {
    store_.deleteTreeAt(target.parent.get(), target.last);
    fd = Descriptor(::openat(target.parent.get(), target.last.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  }
  if (!fd.valid()) {
    Log::instance().log(kLogCommand, "Session::putFileStart: fopen");
    throw Exception("cannot open file");
  }
  openFile_ = std::move(fd);
  openFileDir_ = std::move(target.parent);
  openFileName_ = target.last;
  ++files_;
  try {
    record();
  } catch (const Exception&) {
    discardOpenFile();
    throw;
  }
}

void Session::putFileContinue(InputStream& in, int64_t length) {
  if (!openFile_.valid()) {
    skipBytes(in, length);
    Log::instance().log(kLogCommand, "Session::putFileContinue: no open file");
    throw Exception("no open file");
  }
  try {
    copyFromStream(in, openFile_.get(), length);
    record();
  } catch (const Exception&) {
    discardOpenFile();
    throw;
  }
}

void Session::putFileContinue(const char* buffer, size_t length) {
  if (!openFile_.valid()) {
    Log::instance().log(kLogCommand, "Session::putFileContinue: no open file");
    throw Exception("no open file");
  }
  try {
    copy(buffer, length, openFile_.get());
    record();
  } catch (const Exception&) {
    discardOpenFile();
    throw;
  }
}

void Session::putFileEnd(int mode, time_t time) {
  if (!openFile_.valid()) return;
  if (mode >= 0) {
    ::fchmod(openFile_.get(), static_cast<mode_t>(mode) & 07777);
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ::futimens(openFile_.get(), times);
  }
  openFile_ = Descriptor();
  openFileDir_ = Descriptor();
  openFileName_.clear();
}

void Session::putFile(std::string_view name, int64_t size, int mode, time_t time, InputStream& in) {
  try {
    // Refused before anything changes: a file of the same name stays.
    checkSize(size);
    putFileStart(name);
  } catch (const Exception&) {
    skipBytes(in, size);
    throw;
  }
  try {
    copyFromStream(in, openFile_.get(), size);
    record();
  } catch (const Exception&) {
    discardOpenFile();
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
  checkSize(std::max<int64_t>(size, static_cast<int64_t>(header.size())));
  putFileStart(name);
  try {
    copy(header.data(), header.size(), openFile_.get());
    const std::vector<char> zeros(kZeroPiece, 0);
    for (int64_t written = static_cast<int64_t>(header.size()); written < size;) {
      size_t piece = static_cast<size_t>(std::min<int64_t>(size - written, kZeroPiece));
      copy(zeros.data(), piece, openFile_.get());
      written += static_cast<int64_t>(piece);
    }
    record();
  } catch (const Exception&) {
    discardOpenFile();
    throw;
  }
  putFileEnd(mode, time);
}

void Session::mkdir(std::string_view path, int /*mode*/, time_t time) {
  checkClientPath(path);
  Descriptor track = dataTrack();
  std::vector<std::string> components = pathComponents(path);
  Descriptor made = walkDirectories(track.get(), components, components.size(), true);
  if (!made.valid()) throw Exception("cannot create directory");
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ::futimens(made.get(), times);
}

void Session::remove(std::string_view path) {
  Target target = this->target(path);
  // Nothing can be there when its parent cannot be made.
  if (!target.parent.valid()) return;
  if (target.last.empty()) {
    // The whole data track; the next file starts a new one.
    store_.deleteTreeAt(dir_.get(), trackEntry());
    return;
  }
  store_.deleteTreeAt(target.parent.get(), target.last);
}

void Session::linkDescriptor(int fd, int64_t size, std::string_view name, int mode, time_t time) {
  checkSize(size);
  Target target = this->target(name);
  if (!target.parent.valid() || target.last.empty()) throw Exception("cannot create link");
  closeOpenFile();
  store_.deleteTreeAt(target.parent.get(), target.last);
  if (!linkDescriptorAt(fd, target.parent.get(), target.last)) {
    // Another file system, or a system that lets only the owner link a
    // file: the bytes themselves, from the file that was checked.
    putFileStart(name);
    appendFromDescriptor(fd, size);
    putFileEnd(mode, time);
    ++links_;
    return;
  }
  struct stat st;
  int64_t bytes = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : size;
  store_.accountBytes(bytes);
  totalBytes_ += bytes;
  ++files_;
  try {
    record();
  } catch (const Exception&) {
    // Counts that cannot be kept true take the file back out.
    ::unlinkat(target.parent.get(), target.last.c_str(), 0);
    store_.accountBytes(-bytes);
    totalBytes_ -= bytes;
    --files_;
    throw;
  }
  ++links_;
}

void Session::appendFromDescriptor(int fd, int64_t length) {
  if (!openFile_.valid()) throw Exception("no open file");
  try {
    checkSize(length);
    std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::clamp<int64_t>(length, 1, kChunkSize)));
    for (int64_t done = 0; done < length;) {
      size_t want = static_cast<size_t>(std::min<int64_t>(length - done, kChunkSize));
      ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(done));
      if (n <= 0) throw Exception("unexpected end of file");
      copy(buffer.get(), static_cast<size_t>(n), openFile_.get());
      done += n;
    }
    record();
  } catch (const Exception&) {
    discardOpenFile();
    throw;
  }
}

void Session::linkFile(const std::string& source, std::string_view name) {
  Target target = this->target(name);
  if (!target.parent.valid() || target.last.empty() || ::symlinkat(source.c_str(), target.parent.get(), target.last.c_str()) != 0)
    throw Exception("cannot create link");
  ++links_;
}

}  // namespace tav
