// What keeps a session's counts true between closes: the counts record
// "TAVserver.counts" beside the info file, rewritten in place at every
// change the store acknowledges (one fixed-size write, so a kill never
// leaves half a record and a full disk never refuses it once it exists),
// and the counts read back from what lies on disk, which win when the
// recorded ones fall short of them (a crash between a change and its
// record, an info file an old version left empty).
// Functions only; a session's files are touched by its own thread, the
// store's scan by the thread that builds the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/session_info.h"

namespace tav {

inline constexpr std::string_view kCountsFileName = "TAVserver.counts";

// The record: the info file's lines with zero-padded numbers, always
// kCountsRecordSize bytes.
std::string formatCountsRecord(const SessionCounts& counts);
// The counts of a whole, well-formed record; nothing for anything else.
std::optional<SessionCounts> parseCountsRecord(std::string_view text);

// The record when there is a valid one, else the info file (the full
// reader and its errors).
SessionCounts recordedCounts(const std::string& sessionDir);

// What the session directory holds: the bytes of the regular files of its
// track entries, the regular files of its data tracks and the highest
// track number. Links are not followed.
struct DiskContents {
  int64_t bytes = 0;
  int files = 0;
  int tracks = 0;
};
DiskContents diskContents(int sessionDir);

// The counts to go on with: the recorded ones, or, when they fall short of
// the disk, the disk's (logged with the session's name).
SessionCounts settledCounts(const std::string& name, const SessionCounts& recorded, const DiskContents& disk,
                            bool* rebuilt = nullptr);

// The track number of a session entry ("track" and decimal digits, any
// suffix after them); 0 for other names.
int trackNumberOf(std::string_view entryName);

}  // namespace tav
