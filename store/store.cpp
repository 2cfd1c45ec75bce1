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
#include "store/safe_dir.h"
#include "store/session.h"
#include "store/session_counts.h"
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

int64_t kiloBytes(int64_t bytes) { return bytes <= 0 ? 0 : (bytes - 1) / 1024 + 1; }

// Writes go on without asking the file system again for at most this many
// bytes (and one second) after it was asked: a statvfs per chunk would
// cost as much as the chunk's bookkeeping.
constexpr int64_t kSpaceCheckBytes = 16 * 1048576;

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
      slots_(static_cast<size_t>(std::max(0, settings_.maxOpenSessions)), nullptr),
      removalQueue_(settings_.spoolDir, std::chrono::milliseconds(settings_.removalQuietMillis),
                    [this] { waitWhileBurning(); }) {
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
                       static_cast<long long>(kiloBytes(sizeInBytes_)), static_cast<long long>(reservedBlocks_));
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
  clearRemovedDir();
  std::optional<std::vector<std::string>> names = directoryEntries(settings_.spoolDir);
  if (!names) throw Exception("spoolDir does not exist");
  for (const std::string& name : *names) {
    std::string path = sessionPath(name);
    if (removeLeftTemporary(name)) continue;
    if (!isSessionDirectory(path)) continue;
    Descriptor dir = openDirectory(path);
    if (!dir.valid()) continue;
    ++sessionsTotal_;
    sizeInBytes_ += diskContents(dir.get()).bytes;
    settleStoredCounts(name, path, dir.get());
  }
}

bool Store::removeLeftTemporary(const std::string& name) {
  Descriptor dir = openDirectory(sessionPath(name));
  if (!dir.valid() || ::faccessat(dir.get(), kTemporaryMark, F_OK, AT_SYMLINK_NOFOLLOW) != 0) return false;
  Descriptor spool = openDirectory(settings_.spoolDir);
  if (!spool.valid()) return false;
  removeTreeAt(spool.get(), name);
  Log::instance().logf(kLogError, "temporary session %s left by an earlier run removed", name.c_str());
  return true;
}

// No session is open while a store is built, so every counts record left
// behind (by a kill, or a close on a full disk) can go into its info file,
// and a temporary file of an info rewrite that a kill cut short can go.
void Store::settleStoredCounts(const std::string& name, const std::string& path, int dir) {
  const std::string temporary = std::string(kInfoFileName) + ".tmp";
  for (const std::string& entry : entriesAt(dir)) {
    if (entry.compare(0, temporary.size(), temporary) == 0) ::unlinkat(dir, entry.c_str(), 0);
  }
  SessionCounts recorded;
  try {
    recorded = recordedCounts(path);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "session " + name + ": " + e.message());
  }
  bool rebuilt = false;
  SessionCounts counts = settledCounts(name, recorded, diskContents(dir), &rebuilt);
  bool hasRecord = ::faccessat(dir, std::string(kCountsFileName).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  if (!rebuilt && !hasRecord) return;
  try {
    writeSessionInfo(path, counts);
    ::unlinkat(dir, std::string(kCountsFileName).c_str(), 0);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "session " + name + ": " + e.message());
  }
}

// Best effort: a session the mark misses is only kept as a named one is.
void Store::markTemporary(const std::string& path) {
  int fd = ::open(joinPath(path, kTemporaryMark).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

std::string Store::sessionPath(const std::string& name) const { return joinPath(settings_.spoolDir, name); }

// A kill while a removed session's tree was being deleted leaves the rest
// of it here; it was no longer counted, so it simply goes.
void Store::clearRemovedDir() {
  Descriptor spool = openDirectory(settings_.spoolDir);
  if (spool.valid()) removeTreeAt(spool.get(), kRemovedDir);
}

void Store::waitWhileBurning() const {
  while (burning_ && burning_->writerStarving()) clock_.sleepSeconds(1);
}

bool Store::isOpenLocked(const std::string& name) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Session* session) { return session && session->name() == name; });
}

std::unique_ptr<Session> Store::openSession(ServiceWaiter& waiter, int connectionNumber,
                                            const std::string& ownerId, const std::string& /*loginKey*/,
                                            const std::string& sessionId, bool create, bool temporary) {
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
        removeSessionLocked(name, true);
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
    if (temporary) markTemporary(path);
    if (isNew) ++sessionsTotal_;
    *slot = session.get();
    ++activeCount_;
    return session;
  } catch (const Exception&) {
    sessionLine_.remove(connectionNumber);
    throw;
  }
}

bool Store::freeSlotLocked(const Session& session) {
  auto slot = std::find(slots_.begin(), slots_.end(), &session);
  if (slot == slots_.end()) {
    Log::instance().log(kLogCommand, "internal error in Store::unregister");
    return false;
  }
  *slot = nullptr;
  --activeCount_;
  return true;
}

void Store::unregister(const Session& session) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    freeSlotLocked(session);
  }
  sessionLine_.remove(session.connectionNumber());
}

void Store::removeSession(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (isOpenLocked(name)) throw Exception("Cannot remove an active session.");
  removeSessionLocked(name, true);
}

void Store::dropSession(const Session& session) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A session that is not in the table is not this store's to remove.
    if (std::find(slots_.begin(), slots_.end(), &session) == slots_.end()) {
      Log::instance().log(kLogCommand, "internal error in Store::unregister");
      return;
    }
  }
  // Counted and moved aside before the lock is taken again: the session is
  // still in the table, so nothing but its own thread, which is here,
  // touches its tree, and no other connection can open or remove it.
  bool stored = isSessionDirectory(session.path());
  int64_t bytes = 0;
  if (Descriptor dir = openDirectory(session.path()); stored && dir.valid()) bytes = diskContents(dir.get()).bytes;
  bool moved = removalQueue_.moveAside(session.name(), session.path());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    freeSlotLocked(session);
    if (!moved) {
      removeSessionLocked(session.name(), false, bytes);
    } else if (stored) {
      --sessionsTotal_;
      changeSizeLocked(-bytes);
      ++removals_;
    }
  }
  if (moved) Log::instance().log(kLogCommand, "remove(" + session.path() + ")");
  sessionLine_.remove(session.connectionNumber());
}

void Store::finishRemovals() { removalQueue_.drain(); }

void Store::removeSessionLocked(const std::string& name, bool later, std::optional<int64_t> counted) {
  std::string path = sessionPath(name);
  // What the scan counted for the session goes, not its info file.
  int64_t bytes = 0;
  if (isSessionDirectory(path)) {
    --sessionsTotal_;
    if (counted) {
      bytes = *counted;
    } else if (Descriptor dir = openDirectory(path); dir.valid()) {
      bytes = diskContents(dir.get()).bytes;
    }
  }
  Log::instance().log(kLogCommand, "remove(" + path + ")");
  changeSizeLocked(-bytes);
  ++removals_;
  // Moved aside, the name is free at once and the tree no longer counts;
  // deleting it (which takes as long as the tree is large) runs without
  // the lock. A move that fails deletes in place.
  if (later && removalQueue_.moveAside(name, path)) return;
  Descriptor spool = openDirectory(settings_.spoolDir);
  if (!spool.valid()) return;
  // Room being made: the next look at the disk must see it free.
  waitWhileBurning();
  removeTreeAt(spool.get(), name);
  Log::instance().log(kLogCommand, "remove(" + path + ")");
}

void Store::deleteTreeAt(int dir, const std::string& name) {
  waitWhileBurning();
  int64_t bytes = removeTreeAt(dir, name);
  accountBytes(-bytes);
}

void Store::accountBytes(int64_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  changeSizeLocked(delta);
}

void Store::writeCountsRecord(int fd, const std::string& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    ssize_t n = ::pwrite(fd, record.data(), record.size(), 0);
    if (n == static_cast<ssize_t>(record.size())) return;
    // A record that does not fit is a full disk as well.
    int error = n < 0 ? errno : ENOSPC;
    if (error != ENOSPC && error != EDQUOT) throw Exception("internal error: Cannot write sessionInfo.");
    freeSpaceLocked(true, 0);
  }
}

bool Store::writeInfoFile(const std::string& sessionDir, const SessionCounts& counts) {
  for (;;) {
    // The rewrite flushes the file to disk: it runs without the lock, which
    // is taken only to make room.
    try {
      writeSessionInfo(sessionDir, counts);
      return true;
    } catch (const Exception& e) {
      Log::instance().log(kLogCommand, e.message());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Room is made only when the disk is what refused the file.
    std::optional<SpaceInfo> space = fileSystem_.space(settings_.spoolDir);
    if (!space || space->availableBlocks > neededBlocksLocked()) return false;
    try {
      freeSpaceLocked(true, 0);
    } catch (const Exception& e) {
      Log::instance().log(kLogCommand, "info file of " + sessionDir + ": " + e.message());
      return false;
    }
  }
}

SessionCounts Store::sessionInfo(const std::string& ownerId, const std::string& /*loginKey*/,
                                 const std::string& sessionId) const {
  std::string path = sessionPath(sessionName(ownerId, sessionId));
  Log::instance().log(kLogCommand, "dir = " + path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return recordedCounts(path);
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

void Store::write(const char* buffer, size_t length, int fd, size_t* written) {
  if (written) *written = 0;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = admitWriteLocked(length);
  }
  size_t done = 0;
  // Whatever happens, the admitted bytes leave the in-flight figure and
  // those that reached the file are counted.
  struct Settle {
    Store& store;
    size_t length;
    const size_t& done;
    ~Settle() {
      store.sizeInBytes_ += static_cast<int64_t>(done);
      store.inFlight_ -= static_cast<int64_t>(length);
    }
  } settle{*this, length, done};
  while (done < length) {
    ssize_t n = fileSystem_.write(fd, buffer + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (written) *written = done;
      continue;
    }
    int error = n < 0 ? errno : 0;
    if (error != ENOSPC) throwWriteError(error);
    makeRoomAfterFullDisk(generation, length - done);
  }
}

uint64_t Store::admitWriteLocked(size_t length) {
  waitWhileBurning();
  int64_t pending = inFlight_ + static_cast<int64_t>(length);
  // Every write may begin in a block of its own.
  int64_t charge = blocks(static_cast<int64_t>(length)) + 1;
  time_t now = clock_.now();
  bool recent = now >= spaceCheckedAt_ && now - spaceCheckedAt_ < 1;
  if (!recent || charge > spaceCredit_ || kiloBytes(sizeInBytes_ + pending) > maxSizeInKBytes_) {
    freeSpaceLocked(false, pending);
  }
  spaceCredit_ = std::max<int64_t>(0, spaceCredit_ - charge);
  inFlight_ += static_cast<int64_t>(length);
  return removals_;
}

void Store::makeRoomAfterFullDisk(uint64_t& generation, size_t remaining) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Several writes may find the disk full at once; one removal is made for
  // them, and the others try again in the room it made.
  if (generation == removals_) freeSpaceLocked(true, inFlight_ + static_cast<int64_t>(remaining));
  spaceCredit_ = 0;
  generation = removals_;
}

void Store::changeSizeLocked(int64_t delta) {
  int64_t size = sizeInBytes_.load();
  while (!sizeInBytes_.compare_exchange_weak(size, std::max<int64_t>(0, size + delta))) {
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

void Store::freeSpaceLocked(bool force, int64_t pending) {
  for (;;) {
    std::optional<SpaceInfo> space = fileSystem_.space(settings_.spoolDir);
    if (!space) throw Exception("can't stat spoolDir");
    int64_t needed = neededBlocksLocked();
    int64_t sizeInKBytes = kiloBytes(sizeInBytes_ + pending);
    if (!force && needed < space->availableBlocks && sizeInKBytes <= maxSizeInKBytes_) {
      spaceCredit_ = std::min(space->availableBlocks - needed - 1, std::max<int64_t>(1, kSpaceCheckBytes / blockSize_));
      spaceCheckedAt_ = clock_.now();
      return;
    }
    Log& log = Log::instance();
    log.logf(kLogDetail, "freeSpace: free = %lld, reserved = %lld", static_cast<long long>(space->availableBlocks),
             static_cast<long long>(needed));
    if (sizeInKBytes > maxSizeInKBytes_) {
      log.logf(kLogDetail, "sizeInKBytes = %lld, maxSizeInKBytes = %lld", static_cast<long long>(sizeInKBytes),
               static_cast<long long>(maxSizeInKBytes_));
    }
    // Trees still waiting to be deleted give their room first: no stored
    // session goes for room that removed ones still hold.
    if (removalQueue_.drain()) {
      ++removals_;
    } else {
      removeOldestLocked();
    }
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
  removeSessionLocked(*oldest, false);
}

StoreFigures Store::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {settings_.maxOpenSessions, activeCount_, sessionsTotal_, kiloBytes(sizeInBytes_), maxSizeInKBytes_};
}

}  // namespace tav
