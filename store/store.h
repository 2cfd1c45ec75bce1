// Store owns the spool directory: the session directories on disk, the at
// most maxOpenSessions open ones (others wait in its session line), the size
// limits kept by removing the least recently used closed sessions, and every
// write of uploaded bytes (held back while a writer burns with a low fifo).
// One Store exists while the configuration is valid and outlives its Sessions.
// Thread-safe: one mutex guards the table, the sizes and the room checks;
// the bytes themselves are written outside it, so uploads run in parallel,
// and a removed session's tree is deleted outside it too, by the removal
// queue's thread (the start-up scan deletes what a kill left of it).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "queue/queue.h"
#include "store/burn_check.h"
#include "store/removal_queue.h"
#include "store/session_info.h"

namespace tav {

class AudioConversion;
class Clock;
class Session;
class SpoolFileSystem;

// The mark of a temporary session (one a connection made without a name
// of its own, removed when the connection ends): a session that still has
// it when a store is built was left by a kill, and the scan removes it.
inline constexpr const char* kTemporaryMark = "TAVserver.temporary";

// As many writers as the writer table holds.
inline constexpr int kMaxImageFiles = 20;

// The settings the store works with, filled from the configuration by the
// code that builds the store.
struct StoreSettings {
  std::string spoolDir;
  int maxOpenSessions = 3;
  int maxMBytesInSpoolDir = 4000;
  int maxMBytesPerSession = 800;
  int reservedMBytes = 100;
  bool removeSessions = false;
  // Images are piped to the writer; when false every writer has an image
  // file (below), which may take room in the spool file system.
  bool imageOnTheFly = true;
  std::vector<std::string> imageFiles;  // per writer, in writer order (at most kMaxImageFiles)
  // How long removed sessions wait, after the last removal, before the
  // removal queue's thread deletes their trees (not from the configuration).
  int removalQuietMillis = 100;
};

// What the store talks to; a null pointer takes the daemon's own.
struct StoreServices {
  SpoolFileSystem* fileSystem = nullptr;  // SpoolFileSystem::real()
  const BurnCheck* burning = nullptr;     // none: nothing ever burns
  Clock* clock = nullptr;                 // Clock::system()
  AudioConversion* audio = nullptr;       // none: audio tracks are refused
};

// Figures for the status pages.
struct StoreFigures {
  int maxOpenSessions = 0;
  int activeSessions = 0;
  int sessionsTotal = 0;
  int64_t sizeInKBytes = 0;
  int64_t maxSizeInKBytes = 0;
};

class Store {
 public:
  // Scans the spool directory: the spool size is what the sessions' files
  // take, and a session whose recorded counts fall short of its disk gets
  // them rebuilt; every stored session leaves with a true info file. No
  // connection has a session while a store is built, so temporary
  // sessions (kTemporaryMark) are left by a kill: they are removed (logged).
  // Throws "spoolDir does not exist" when it cannot be read, "can't create
  // imageFile", "can't stat imageFile" or "can't stat spoolDir" for the
  // writers' image files (unless images are made on the fly).
  explicit Store(StoreSettings settings, StoreServices services = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (create: makes anew, replacing a stored one) the session of the
  // owner and id for connection `connectionNumber`, first waiting in the
  // session line while maxOpenSessions are open. The session stays in the
  // line until it closes. Throws "too many users at the same time",
  // "Waiting for session cancelled.", "The session ID is already active.",
  // "Cannot get session directory." (something else has the name),
  // "internal error in Store::createSession3" (no free slot), and the
  // Session's own errors. The login key is not used by the store. A
  // temporary session gets kTemporaryMark.
  std::unique_ptr<Session> openSession(ServiceWaiter& waiter, int connectionNumber,
                                       const std::string& ownerId, const std::string& loginKey,
                                       const std::string& sessionId, bool create, bool temporary = false);
  // Called by Session::close: frees its slot and lets the next waiting
  // connection in. Never throws.
  void unregister(const Session& session);
  // Deletes a stored session: it leaves the spool and the figures at once
  // (moved aside into kRemovedDir), its tree is deleted later by the
  // removal queue. Throws "Cannot remove an active session.".
  void removeSession(const std::string& name);
  // Called by Session::discard: unregister and removeSession in one step,
  // so that no other connection sees the session closed but still there.
  // Never throws.
  void dropSession(const Session& session);
  // Deletes now, on the calling thread, the trees of removed sessions that
  // still wait for the removal queue.
  void finishRemovals();
  // Counts of a stored session (its counts record when it has one, else
  // its info file), all 0 when its directory does not exist. Throws "internal error: Cannot read sessionInfo.".
  SessionCounts sessionInfo(const std::string& ownerId, const std::string& loginKey,
                            const std::string& sessionId) const;
  // The ids of the owner's sessions, at most `max`, in directory order.
  // Throws "can't open spoolDir".
  std::vector<std::string> listSessions(const std::string& ownerId, const std::string& loginKey,
                                        size_t max) const;
  std::string sessionPath(const std::string& name) const;

  // Writes all bytes to the descriptor, counting the bytes written into
  // the spool size and making room first (the file system is asked at
  // least once a second and before the room it reported last could be
  // used up; a full disk makes room as well). `written` (when given) gets the
  // bytes that reached the file, also when the write fails. Throws "bad
  // file descriptor", "file to big", "hardware error", "unknown error",
  // "out of disk space", "can't open spoolDir" and "can't stat spoolDir".
  void write(const char* buffer, size_t length, int fd, size_t* written = nullptr);
  // Changes the spool size by bytes that came or went outside write and
  // the removals below (a truncated upload, a header grown in place).
  void accountBytes(int64_t delta);
  // Deletes the entry `name` of the open directory `dir`, a file or a
  // directory tree, without following links, waiting while a writer burns,
  // and gives its bytes back. Errors are ignored.
  void deleteTreeAt(int dir, const std::string& name);
  // Rewrites a session's counts record in place, making room when the disk
  // is full. Throws "out of disk space", "can't open spoolDir", "can't stat
  // spoolDir" and "internal error: Cannot write sessionInfo.".
  void writeCountsRecord(int fd, const std::string& record);
  // Rewrites a session's info file, making room when the disk is full;
  // false (logged) when it cannot be written.
  bool writeInfoFile(const std::string& sessionDir, const SessionCounts& counts);

  const StoreSettings& settings() const { return settings_; }
  AudioConversion* audio() const { return audio_; }
  StoreFigures figures() const;

 private:
  void checkImageFiles();
  void scanSpoolDir();
  // Removes the entry when it is a directory with kTemporaryMark.
  bool removeLeftTemporary(const std::string& name);
  static void markTemporary(const std::string& path);
  void waitWhileBurning() const;
  bool isOpenLocked(const std::string& name) const;
  bool freeSlotLocked(const Session& session);
  // Takes the session out of the table's figures (the bytes its tracks
  // hold: `counted` when the caller knows them); with `later` its tree is
  // moved aside for the removal queue, else deleted now.
  void removeSessionLocked(const std::string& name, bool later, std::optional<int64_t> counted = std::nullopt);
  void clearRemovedDir();
  // Under the lock before a write of `length` bytes: the burning check and
  // the room check; returns the removal generation the write starts in.
  uint64_t admitWriteLocked(size_t length);
  // After a write failed with a full disk: room is made unless another
  // write made some since `generation` (then the write just tries again).
  void makeRoomAfterFullDisk(uint64_t& generation, size_t remaining);
  // Makes room until the limits hold with `pending` more bytes; `force`
  // removes at least one session (the disk said it is full).
  void freeSpaceLocked(bool force, int64_t pending);
  void settleStoredCounts(const std::string& name, const std::string& path, int dir);
  int64_t neededBlocksLocked() const;
  void removeOldestLocked();
  int64_t blocks(int64_t bytes) const;
  // Changes the size by `delta`, never below 0; under the lock (a write
  // that ends may add to it meanwhile).
  void changeSizeLocked(int64_t delta);

  const StoreSettings settings_;
  SpoolFileSystem& fileSystem_;
  const BurnCheck* burning_;
  Clock& clock_;
  AudioConversion* audio_;
  Queue sessionLine_;
  int64_t blockSize_ = 1;
  int64_t reservedBlocks_ = 0;
  std::vector<bool> imageOnSpool_;  // per writer image file

  // State below is protected by mutex_.
  mutable std::mutex mutex_;
  std::vector<Session*> slots_;
  int activeCount_ = 0;
  int sessionsTotal_ = 0;
  int64_t maxSizeInKBytes_ = 0;
  // The bytes of the stored files: what the scan found, plus every byte
  // written, less every file removed; reported in KB rounded up.
  // Bytes admitted by write and not yet counted (being written outside
  // the lock); the limits are checked with them.
  // Both are changed under the lock, except by a write that ends: it adds
  // what it wrote to the size before it takes its admitted bytes back, so
  // the sum the limits are checked with never falls short, and the lock is
  // taken once per write.
  std::atomic<int64_t> sizeInBytes_{0};
  std::atomic<int64_t> inFlight_{0};
  // The room the last file-system query left above the reserve, in
  // blocks, less what writes admitted since then may take, and when that
  // query was made.
  int64_t spaceCredit_ = 0;
  time_t spaceCheckedAt_ = 0;
  // Counts removals; a write that hit a full disk sees whether room was
  // made meanwhile.
  uint64_t removals_ = 0;

  // Last, so that it is gone (its trees deleted) before what it calls.
  RemovalQueue removalQueue_;
};

}  // namespace tav
