#include "store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"
#include "store/paths.h"
#include "store/session.h"
#include "store/spool_file_system.h"

namespace tav {

namespace {

// How a failed spool write is reported; a full disk is handled instead.
struct WriteError {
  int error;
  const char* message;
};
constexpr WriteError kWriteErrors[] = {
    {EBADF, "bad file descriptor"},
    {EFBIG, "file to big"},
    {EIO, "hardware error"},
};

[[noreturn]] void throwWriteError(int error) {
  for (const WriteError& known : kWriteErrors) {
    if (known.error == error) throw Exception(known.message);
  }
  throw Exception("unknown error");
}

StoreSettings normalized(StoreSettings settings) {
  settings.spoolDir = stripTrailingSlashes(settings.spoolDir);
  return settings;
}

}  // namespace

Store::Store(StoreSettings settings, StoreServices services)
    : settings_(normalized(std::move(settings))),
      fileSystem_(services.fileSystem ? *services.fileSystem : SpoolFileSystem::real()),
      burning_(services.burning),
      clock_(services.clock ? *services.clock : Clock::system()),
      audio_(services.audio),
      slots_(static_cast<size_t>(std::max(0, settings_.maxOpenSessions)), nullptr) {
  // A spool directory that cannot be queried does not exist for the store;
  // reading it below would fail the same way.
  std::optional<SpaceInfo> space = fileSystem_.space(settings_.spoolDir);
  if (!space) throw Exception("spoolDir does not exist");
  blockSize_ = std::max<int64_t>(1, space->blockSize);
  reservedBlocks_ = static_cast<int64_t>(settings_.reservedMBytes) * 1048576 / blockSize_;
  maxSizeInKBytes_ = static_cast<int64_t>(settings_.maxMBytesInSpoolDir) * 1024;
  checkImageFiles();
  scanSpoolDir();
  Log::instance().logf(kLogCommand, "sessionsTotal=%d, sizeInKBytes = %lld, reservedBlocks = %lld", sessionsTotal_,
                       static_cast<long long>(sizeInKBytes_), static_cast<long long>(reservedBlocks_));
}

Store::~Store() = default;

void Store::checkImageFiles() {
  size_t count = std::min<size_t>(settings_.imageFiles.size(), kMaxImageFiles);
  imageOnSpool_.assign(count, false);
  if (settings_.imageOnTheFly) return;
  for (size_t i = 0; i < count; ++i) {
    const std::string& imageFile = settings_.imageFiles[i];
    int fd = ::open(imageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Exception("can't create imageFile");
    ::close(fd);
    std::optional<FileInfo> image = fileSystem_.examine(imageFile);
    if (!image) throw Exception("can't stat imageFile");
    std::optional<FileInfo> spool = fileSystem_.examine(settings_.spoolDir);
    if (!spool) throw Exception("can't stat spoolDir");
    Log::instance().logf(kLogCommand, "imageFileDevice = %d, spoolDirDevice = %d", static_cast<int>(image->device),
                         static_cast<int>(spool->device));
    if (image->device == spool->device) {
      imageOnSpool_[i] = true;
      maxSizeInKBytes_ -= static_cast<int64_t>(settings_.maxMBytesPerSession) * 1024;
    }
  }
}

void Store::scanSpoolDir() {
  std::optional<std::vector<std::string>> names = directoryEntries(settings_.spoolDir);
  if (!names) throw Exception("spoolDir does not exist");
  for (const std::string& name : *names) {
    std::string path = sessionPath(name);
    if (!isSessionDirectory(path)) continue;
    ++sessionsTotal_;
    sizeInKBytes_ += readSessionSize(path);
  }
}

std::string Store::sessionPath(const std::string& name) const { return joinPath(settings_.spoolDir, name); }

void Store::waitWhileBurning() const {
  while (burning_ && burning_->writerStarving()) clock_.sleepSeconds(1);
}

bool Store::isOpenLocked(const std::string& name) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Session* session) { return session && session->name() == name; });
}

std::unique_ptr<Session> Store::openSession(ServiceWaiter& waiter, int connectionNumber,
                                            const std::string& ownerId, const std::string& /*loginKey*/,
                                            const std::string& sessionId, bool create) {
  std::string name = sessionName(ownerId, sessionId);
  sessionLine_.add(connectionNumber);
  try {
    if (waitForService(sessionLine_, settings_.maxOpenSessions - 1, connectionNumber, waiter)) {
      throw Exception("Waiting for session cancelled.");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (isOpenLocked(name)) throw Exception("The session ID is already active.");
    std::string path = sessionPath(name);
    bool isNew = true;
    if (isSessionDirectory(path)) {
      if (create) {
        removeSessionLocked(name);
      } else {
        // Reopening counts as use, which keeps the session from being the
        // first one removed to make room.
        struct timespec times[2] = {{clock_.now(), 0}, {clock_.now(), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        isNew = false;
      }
    } else {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) throw Exception("Cannot get session directory.");
    }
    // The slot is looked for before the session is made, so that a failure
    // here leaves no directory behind.
    auto slot = std::find(slots_.begin(), slots_.end(), nullptr);
    if (slot == slots_.end()) throw Exception("internal error in Store::createSession3");
    auto session = std::make_unique<Session>(*this, connectionNumber, name, path);
    if (isNew) ++sessionsTotal_;
    *slot = session.get();
    ++activeCount_;
    return session;
  } catch (const Exception&) {
    sessionLine_.remove(connectionNumber);
    throw;
  }
}

void Store::unregister(const Session& session) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto slot = std::find(slots_.begin(), slots_.end(), &session);
    if (slot == slots_.end()) {
      Log::instance().log(kLogCommand, "internal error in Store::unregister");
    } else {
      *slot = nullptr;
      --activeCount_;
    }
  }
  sessionLine_.remove(session.connectionNumber());
}

void Store::removeSession(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (isOpenLocked(name)) throw Exception("Cannot remove an active session.");
  removeSessionLocked(name);
}

void Store::removeSessionLocked(const std::string& name) {
  std::string path = sessionPath(name);
  if (isSessionDirectory(path)) {
    --sessionsTotal_;
    sizeInKBytes_ = std::max<int64_t>(0, sizeInKBytes_ - readSessionSize(path));
  }
  Log::instance().log(kLogCommand, "remove(" + path + ")");
  deleteTree(path);
  Log::instance().log(kLogCommand, "remove(" + path + ")");
}

void Store::deleteTree(const std::string& path) {
  waitWhileBurning();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // The names are read first and the directory closed, so that a deep tree
  // never holds more than one directory open.
  if (std::optional<std::vector<std::string>> names = directoryEntries(path)) {
    for (const std::string& name : *names) deleteTree(path + "/" + name);
  }
  ::rmdir(path.c_str());
}

SessionCounts Store::sessionInfo(const std::string& ownerId, const std::string& /*loginKey*/,
                                 const std::string& sessionId) const {
  std::string path = sessionPath(sessionName(ownerId, sessionId));
  Log::instance().log(kLogCommand, "dir = " + path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return readSessionInfo(path);
}

std::vector<std::string> Store::listSessions(const std::string& ownerId, const std::string& /*loginKey*/,
                                             size_t max) const {
  std::optional<std::vector<std::string>> names = directoryEntries(settings_.spoolDir);
  if (!names) throw Exception("can't open spoolDir");
  std::string prefix = sessionName(ownerId, "");
  std::vector<std::string> ids;
  for (const std::string& name : *names) {
    if (ids.size() >= max) break;
    if (name.compare(0, prefix.size(), prefix) == 0) ids.push_back(name.substr(prefix.size()));
  }
  return ids;
}

void Store::write(const char* buffer, size_t length, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitWhileBurning();
  if (length > 0) sizeInKBytes_ += static_cast<int64_t>((length - 1) / 1024 + 1);
  freeSpaceLocked(false);
  size_t done = 0;
  while (done < length) {
    ssize_t n = fileSystem_.write(fd, buffer + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    int error = n < 0 ? errno : 0;
    if (error != ENOSPC) throwWriteError(error);
    // The disk is full whatever the figures said: something must go.
    freeSpaceLocked(true);
  }
}

int64_t Store::blocks(int64_t bytes) const { return bytes <= 0 ? 0 : (bytes - 1) / blockSize_ + 1; }

int64_t Store::neededBlocksLocked() const {
  int64_t needed = reservedBlocks_;
  if (settings_.imageOnTheFly) return needed;
  int64_t perSession = blocks(static_cast<int64_t>(settings_.maxMBytesPerSession) * 1048576);
  for (size_t i = 0; i < imageOnSpool_.size(); ++i) {
    if (!imageOnSpool_[i]) continue;
    std::optional<FileInfo> image = fileSystem_.examine(settings_.imageFiles[i]);
    needed += perSession - (image ? blocks(image->size) : 0);
  }
  return needed;
}

void Store::freeSpaceLocked(bool force) {
  for (;;) {
    std::optional<SpaceInfo> space = fileSystem_.space(settings_.spoolDir);
    if (!space) throw Exception("can't stat spoolDir");
    int64_t needed = neededBlocksLocked();
    if (!force && needed < space->availableBlocks && sizeInKBytes_ <= maxSizeInKBytes_) return;
    Log& log = Log::instance();
    log.logf(kLogDetail, "freeSpace: free = %lld, reserved = %lld", static_cast<long long>(space->availableBlocks),
             static_cast<long long>(needed));
    if (sizeInKBytes_ > maxSizeInKBytes_) {
      log.logf(kLogDetail, "sizeInKBytes = %lld, maxSizeInKBytes = %lld", static_cast<long long>(sizeInKBytes_),
               static_cast<long long>(maxSizeInKBytes_));
    }
    removeOldestLocked();
    force = false;
  }
}

void Store::removeOldestLocked() {
  std::optional<std::vector<std::string>> names = directoryEntries(settings_.spoolDir);
  if (!names) throw Exception("can't open spoolDir");
  const std::string* oldest = nullptr;
  time_t oldestTime = 0;
  for (const std::string& name : *names) {
    std::string path = sessionPath(name);
    struct stat st;
    if (!isSessionDirectory(path) || isOpenLocked(name) || ::stat(path.c_str(), &st) != 0) continue;
    if (!oldest || st.st_mtime < oldestTime) {
      oldest = &name;
      oldestTime = st.st_mtime;
    }
  }
  if (!oldest) throw Exception("out of disk space");
  removeSessionLocked(*oldest);
}

StoreFigures Store::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {settings_.maxOpenSessions, activeCount_, sessionsTotal_, sizeInKBytes_, maxSizeInKBytes_};
}

}  // namespace tav
