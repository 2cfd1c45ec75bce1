/*
 * Settles which counts a stored session goes on with. One pair of functions turns the three
 * numbers into a fixed-length text and back, and recordedCounts prefers that text over the info
 * file. The session directory is measured separately, and settledCounts weighs the two results
 * against each other. No state is kept between calls.
 */
#include "store/session_counts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"
#include "store/safe_dir.h"

namespace tav {

namespace {

// The three lines take 34 + 17 + 18 bytes: key and "=", a number padded to 20 or 10 digits,
// newline. It must change together with the format below, or parseCountsRecord refuses every
// record.
constexpr size_t kCountsRecordSize = 69;

}  // namespace

std::string formatCountsRecord(const SessionCounts& counts) {
  return formatText(128, "sizeInKBytes=%020lld\nfiles=%010d\ntracks=%010d\n",
                    static_cast<long long>(std::max<int64_t>(0, counts.sizeInKBytes)), std::max(0, counts.files),
                    std::max(0, counts.tracks));
}

std::optional<SessionCounts> parseCountsRecord(std::string_view text) {
  if (text.size() != kCountsRecordSize) return std::nullopt;
  // This parser also accepts other spellings, such as keys in capitals, so the right length alone
  // proves little.
  SessionCounts counts = parseSessionInfo(text);
  // A torn or foreign record does not give itself back.
  if (formatCountsRecord(counts) != text) return std::nullopt;
  return counts;
}

SessionCounts recordedCounts(const std::string& sessionDir) {
  try {
    if (std::optional<SessionCounts> counts = parseCountsRecord(readWholeFile(joinPath(sessionDir, kCountsFileName)))) {
      Log::instance().logf(kLogCommand, "read previous session: files=%d, tracks=%d, size_KB=%lld", counts->files,
                           counts->tracks, static_cast<long long>(counts->sizeInKBytes));
      return *counts;
    }
  } catch (const Exception&) {
    // No record: the session was closed properly, or never changed.
  }
  // Outside the try, so an unreadable info file still reaches the caller as an error.
  return readSessionInfo(sessionDir);
}

int trackNumberOf(std::string_view entryName) {
  if (entryName.substr(0, 5) != "track" || entryName.size() < 6) return 0;
  // strtol alone would also take blanks or a sign, as in "track-1". "track007.iso" passes and
  // gives 7.
  if (entryName[5] < '0' || entryName[5] > '9') return 0;
  return static_cast<int>(std::strtol(std::string(entryName.substr(5)).c_str(), nullptr, 10));
}

DiskContents diskContents(int sessionDir) {
  DiskContents disk;
  for (const std::string& name : entriesAt(sessionDir)) {
    int number = trackNumberOf(name);
    if (number == 0) continue;  // the info file and the record are no data
    // Comes before the fstatat call, so a track that is a symbolic link raises the number though
    // it adds no bytes. Tracks 1 and 3 give 3, not 2.
    disk.tracks = std::max(disk.tracks, number);
    struct stat st;
    if (::fstatat(sessionDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      disk.bytes += static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      if (Descriptor track = openDirectoryAt(sessionDir, name); track.valid()) {
        TreeContents contents = treeContents(track.get());
        disk.bytes += contents.bytes;
        disk.files += contents.files;
      }
    }
  }
  return disk;
}

SessionCounts settledCounts(const std::string& name, const SessionCounts& recorded, const DiskContents& disk,
                            bool* rebuilt) {
  // Rounds up to whole KB: 1025 bytes become 2.
  SessionCounts fromDisk{(disk.bytes + 1023) / 1024, disk.files, disk.tracks};
  // Removed files keep their place in the counts, so a record above the
  // disk is true; one below it missed a change.
  bool shortOfDisk = recorded.sizeInKBytes < fromDisk.sizeInKBytes || recorded.files < fromDisk.files ||
                     recorded.tracks < fromDisk.tracks;
  if (rebuilt) *rebuilt = shortOfDisk;
  // One short value replaces all three: 10 KB and 5 files recorded against 12 KB and 3 files on
  // disk gives 12 KB and 3 files.
  if (!shortOfDisk || recorded == fromDisk) return recorded;
  Log::instance().logf(kLogError,
                       "session %s: counts rebuilt from the disk: files=%d, tracks=%d, size_KB=%lld (recorded "
                       "files=%d, tracks=%d, size_KB=%lld)",
                       name.c_str(), fromDisk.files, fromDisk.tracks, static_cast<long long>(fromDisk.sizeInKBytes),
                       recorded.files, recorded.tracks, static_cast<long long>(recorded.sizeInKBytes));
  return fromDisk;
}

}  // namespace tav
